// Timing harness for the PS3 adaptor's back end: its own time per frame,
// a whole card read and written (1,024 frames each way) over the link-time
// fake of libusb with no latency, the simulated card behind it in memory.
// What it shows is the host's work per frame; the adaptor itself takes
// some 13 ms a frame (about 10 kB/s measured by others). Best of five.
// Run: BUILD/bench/qor_ps3_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>
#include "backends/table.h"
#include "link/frame.h"
#include "link/session.h"

#include <string>

namespace {

double per_frame_us(bool write) {
    std::uint8_t frame[128] = {};
    double best = 1e18;
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (unsigned a = 0; a < 1024; ++a) {
            const auto address = static_cast<FrameAddress>(a);
            if ((write ? backend_write(BACKEND_PS3, address, frame) : backend_read(BACKEND_PS3, address, frame))
                    .result != ATTEMPT_GOOD) {
                std::fprintf(stderr, "frame %u failed\n", a);
            }
        }
        best =
            std::min(best, std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    return best / 1024;
}

}  // namespace

int main() {
    setenv("QOR_FAKE_USB", "latency_us=0", 1);
    // The fake starts the simulated card on a fresh image of its own.
    const std::string card = "/tmp/qor-ps3-bench-" + std::to_string(getpid()) + ".mcr";
    setenv("QOR_CARD", card.c_str(), 1);
    LinkSession session;  // the writes' ledger
    session.backend = &BACKEND_PS3;
    link_use(&session);
    BACKEND_PS3.start(BACKEND_PS3.state, "");
    std::remove(card.c_str());
    const double read_us = per_frame_us(false);
    const double write_us = per_frame_us(true);
    std::printf("ps3  read %.1f us a frame, write %.1f us a frame (the adaptor: some 13,000 us a frame)\n", read_us,
                write_us);
    return 0;
}
