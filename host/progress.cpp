// The command line's quiet console and its progress line: the phase, the
// frames done of the total and the time left at the pace measured so far
// ("reading the card 412/1024, about 14 s left"), redrawn at most four
// times a second on one short line of standard error, each drawing
// clearing what the one before left, and cleared at the end.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "base/settings.h"
#include "host/terminal.h"

namespace {

constexpr auto REDRAW_EVERY = std::chrono::milliseconds(250);
constexpr auto PACE_AFTER = std::chrono::milliseconds(500);  // the time left once the pace is known
constexpr std::size_t MOST_PHASE_CHARS = 40;
constexpr auto FEED_EVERY = std::chrono::milliseconds(50);
constexpr int FEED_NONE = -1;
constexpr int FEED_UNKNOWN = -2;
constexpr int STDERR_FD = 2;  // the feed is a descriptor of its own
constexpr unsigned MOST_FEED_FD = 1023;

bool quiet = false;
struct Bar {
    bool shown = false;
    unsigned total = 0;
    unsigned done = 0;
    char phase[MOST_PHASE_CHARS + 1] = "";
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point drawn;
};
Bar bar;
int feed_fd = FEED_UNKNOWN;
std::chrono::steady_clock::time_point fed;

void feed() {
    if (feed_fd == FEED_UNKNOWN) {
        const char* set = std::getenv("QOR_PROGRESS_FD");
        unsigned long long fd = 0;
        feed_fd =
            set != nullptr && decimal_of(set, MOST_FEED_FD, &fd) && fd > STDERR_FD ? static_cast<int>(fd) : FEED_NONE;
    }
    if (feed_fd == FEED_NONE) return;
    fed = std::chrono::steady_clock::now();
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%u %u %s\n", bar.done, bar.total, bar.phase);
    progress_feed_write(feed_fd, line, static_cast<std::size_t>(n));
}

void draw() {
    const auto elapsed = std::chrono::steady_clock::now() - bar.start;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    char line[128];
    int n =
        std::snprintf(line, sizeof line, "\r%s%s%u/%u", bar.phase, *bar.phase != '\0' ? " " : "", bar.done, bar.total);
    if (elapsed >= PACE_AFTER && bar.done > 0 && bar.done < bar.total) {
        const double left = (bar.total - bar.done) * seconds / bar.done;
        n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), ", about %.0f s left", left + 0.5);
    }
    // Cleared to the end of the line: a shorter line leaves nothing of a longer one.
    n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "\x1b[K");
    error_write(line, static_cast<std::size_t>(n));
}

}  // namespace

void console_set_quiet(bool q) { quiet = q; }
bool console_quiet() { return quiet; }

void progress_begin(unsigned total_frames, bool shown, const char* phase) {
    bar = Bar{};
    bar.shown = shown;
    bar.total = total_frames;
    std::snprintf(bar.phase, sizeof bar.phase, "%s", phase);
    bar.start = std::chrono::steady_clock::now();
    if (shown) draw();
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
