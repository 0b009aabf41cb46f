// The Linux pause measured against the monotonic clock: never shorter than
// its milliseconds, and, the quickest of several, within a fraction of a
// millisecond of them (one that wakes late every time shows there).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "backends/pause_linux.h"

namespace {

TEST(Pause, LastsItsMillisecondsAndLittleMore) {
    pause_setup();
    for (const unsigned ms : {1U, 3U, 16U}) {
        std::chrono::nanoseconds quickest = std::chrono::hours(1);
        for (int i = 0; i < 15; ++i) {
            const auto start = std::chrono::steady_clock::now();
            pause_ms(static_cast<std::uint8_t>(ms));
            const auto took = std::chrono::steady_clock::now() - start;
            EXPECT_GE(took, std::chrono::milliseconds(ms)) << ms << " ms";
            quickest = std::min(quickest, std::chrono::duration_cast<std::chrono::nanoseconds>(took));
        }
        EXPECT_LT(quickest - std::chrono::milliseconds(ms), std::chrono::microseconds(300))
            << ms << " ms: even the quickest pause overran";
    }
    const auto start = std::chrono::steady_clock::now();
    pause_ms(0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::microseconds(300)) << "no pause at 0";
}

}  // namespace
