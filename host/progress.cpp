// The command line's quiet console and its progress bar: frames done of
// the total, the rate and the time left, redrawn at most four times a
// second on one line of standard error, and cleared at the end.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "base/settings.h"
#include "host/terminal.h"

namespace {

constexpr auto REDRAW_EVERY = std::chrono::milliseconds(250);
constexpr unsigned BAR_WIDTH = 30;
constexpr auto FEED_EVERY = std::chrono::milliseconds(50);
// Both markers are negative, so neither can be mistaken for a descriptor number.
constexpr int FEED_NONE = -1;
constexpr int FEED_UNKNOWN = -2;
constexpr int STDERR_FD = 2;  // the feed is a descriptor of its own
constexpr unsigned MOST_FEED_FD = 1023;

bool quiet = false;
struct Bar {
    bool shown = false;
    unsigned total = 0;
    unsigned done = 0;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point drawn;
};
Bar bar;
int feed_fd = FEED_UNKNOWN;
std::chrono::steady_clock::time_point fed;

// The first call looks up the descriptor and keeps the answer in feed_fd, so the environment is
// read once per process. Each line sent is "done total", such as "50 200".
void feed() {
    if (feed_fd == FEED_UNKNOWN) {
        const char* set = std::getenv("QOR_PROGRESS_FD");
        unsigned long long fd = 0;
        // Descriptors 0 to 2 are refused, so the feed never mixes with the standard streams.
        feed_fd =
            set != nullptr && decimal_of(set, MOST_FEED_FD, &fd) && fd > STDERR_FD ? static_cast<int>(fd) : FEED_NONE;
    }
    if (feed_fd == FEED_NONE) return;
    fed = std::chrono::steady_clock::now();
    char line[32];
    const int n = std::snprintf(line, sizeof line, "%u %u\n", bar.done, bar.total);
    progress_feed_write(feed_fd, line, static_cast<std::size_t>(n));
}

void draw() {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - bar.start).count();
    const double rate = seconds > 0 ? bar.done / seconds : 0.0;
    // Integer division rounds down: 50 of 200 frames gives 50 * 30 / 200 = 7 cells. A total of 0
    // must not reach the division.
    const unsigned filled = bar.total == 0 ? 0 : bar.done * BAR_WIDTH / bar.total;
    char line[160];
    int n = std::snprintf(line, sizeof line, "\r[");
    for (unsigned i = 0; i < BAR_WIDTH && n < 120; ++i) line[n++] = i < filled ? '#' : '.';
    // With 50 of 200 frames done in 2 s, the rate is 25 and 150 / 25 leaves 6 s.
    const double left = rate > 0 ? (bar.total - bar.done) / rate : 0.0;
    n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n),
                       "] %u/%u frames, %.0f frames/s, %.0f s left\x1b[K", bar.done, bar.total, rate, left);
    error_write(line, static_cast<std::size_t>(n));
}

}  // namespace

void console_set_quiet(bool q) { quiet = q; }
bool console_quiet() { return quiet; }

void progress_begin(unsigned total_frames, bool shown) {
    bar = Bar{};
    bar.shown = shown;
    bar.total = total_frames;
    bar.start = std::chrono::steady_clock::now();
    if (shown) draw();
    // The feed runs even when the bar is hidden.
    feed();
}

void progress_frame() {
    ++bar.done;
    const auto now = std::chrono::steady_clock::now();
    // The last frame skips both intervals, so the final count is always reported.
    if (feed_fd != FEED_NONE && (now - fed >= FEED_EVERY || bar.done == bar.total)) feed();
    if (!bar.shown) return;
    if (now - bar.drawn < REDRAW_EVERY && bar.done != bar.total) return;
    bar.drawn = now;
    draw();
}

void progress_end() {
    if (bar.shown) error_write("\r\x1b[K", 4);
    // A start still at its default means no progress is running, so a repeated call sends nothing.
    const bool begun = bar.start != std::chrono::steady_clock::time_point{};
    // Cleared before the feed, which therefore sends "0 0" as its closing line.
    bar = Bar{};
    if (begun) feed();
}
