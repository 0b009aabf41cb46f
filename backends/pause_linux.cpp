// The pause sleeps to an absolute deadline taken on entry, so that neither
// the binding's own work nor a signal lengthens it, and wakes a little
// before it: a sleeping process on a busy or virtual machine wakes some
// hundred microseconds late, which over a whole card adds up to more than
// the link itself. The rest, at most SPIN_NS, is counted on the clock.
#include "backends/pause_linux.h"

#include <sys/prctl.h>
#include <time.h>

#include <cerrno>
#include <cstdint>

namespace {

constexpr std::int64_t NS_PER_MS = 1000000;
constexpr std::int64_t NS_PER_S = 1000000000;
constexpr std::int64_t SPIN_NS = 500000;

std::int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * NS_PER_S + t.tv_nsec;
}

}  // namespace

void pause_setup() { prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

void pause_after_frame(void* /*state*/, std::uint8_t milliseconds) { pause_ms(milliseconds); }

void pause_ms(std::uint8_t milliseconds) {
    const std::int64_t deadline = now_ns() + milliseconds * NS_PER_MS;
    const std::int64_t wake = deadline - SPIN_NS;
    if (wake > now_ns()) {
        const timespec at{static_cast<time_t>(wake / NS_PER_S), static_cast<long>(wake % NS_PER_S)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
    }
    while (now_ns() < deadline) {
    }
}
