// Frame transfer over whichever back end is in use: the repetition of a
// failed attempt, the pause after every frame, the status line of a frame
// that keeps failing, the write ledger, and the read-back of a verified
// write. One attempt is the back end's.
#include "link/frame.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "base/run.h"
#include "host/process.h"
#include "host/terminal.h"
#include "link/backend.h"

CardWrites card_writes{};

namespace {

// A frame that keeps failing says so, at a terminal, after about a second
// of failed attempts in a row, and again a few times a second; the link
// itself still never gives up.
constexpr auto STATUS_AFTER = std::chrono::seconds(1);
constexpr auto STATUS_EVERY = std::chrono::milliseconds(250);

// What the failed attempts in a row at one frame saw, by kind.
enum Seen : std::uint8_t { SEEN_NO_ANSWER, SEEN_BAD_CHECKSUM, SEEN_REFUSED, SEEN_OTHER_BYTES, SEEN_KINDS };
constexpr const char* SEEN_WORDS[SEEN_KINDS] = {"no answer", "a bad checksum", "refused by the card or no card",
                                                "read back other bytes"};

struct Failing {
    unsigned attempts;
    unsigned seen[SEEN_KINDS];
    std::chrono::steady_clock::time_point since;
    std::chrono::steady_clock::time_point shown;
    bool showing;
};
Failing failing{};

Seen seen_of(AttemptResult result) {
    switch (result) {
        case ATTEMPT_BAD_CHECKSUM: return SEEN_BAD_CHECKSUM;
        case ATTEMPT_BAD_SECTOR: return SEEN_REFUSED;
        case ATTEMPT_GOOD: return SEEN_OTHER_BYTES;  // a good write whose read-back differed
        default: return SEEN_NO_ANSWER;
    }
}

// The frame has failed its attempts: the run ends, saying what they saw.
[[noreturn]] void give_up(const char* verb, FrameAddress address) {
    std::string line = "qor: frame " + std::to_string(address) + " not " + verb + " after " +
                       std::to_string(failing.attempts) + " attempts in a row (";
    bool first = true;
    for (unsigned k = 0; k < SEEN_KINDS; ++k) {
        if (failing.seen[k] == 0) continue;
        line += (first ? "" : ", ") + std::to_string(failing.seen[k]) + " " + SEEN_WORDS[k];
        first = false;
    }
    line += "; --tries sets how many)";
    if (failing.showing) status_clear();
    run_link_ended(line.c_str(), EXIT_FRAME_FAILED);
}

void attempt_failed(const char* verb, FrameAddress address, AttemptResult result) {
    const auto now = std::chrono::steady_clock::now();
    if (failing.attempts++ == 0) failing.since = now;
    ++failing.seen[seen_of(result)];
    if (link_tries != 0 && failing.attempts >= link_tries) give_up(verb, address);
    if (now - failing.since < STATUS_AFTER || (failing.showing && now - failing.shown < STATUS_EVERY)) return;
    char text[96];
    std::snprintf(text, sizeof text, "qor: frame %u not %s after %u attempts; Ctrl-C ends the run",
                  static_cast<unsigned>(address), verb, failing.attempts);
    status_show(text);
    failing.showing = true;
    failing.shown = now;
}

// Whatever the number of attempts, a frame ends with one release (the
// attempt's own) and one pause.
void finish_frame() {
    process_poll();
    if (failing.showing) status_clear();
    failing = Failing{};
    backend_pause(*link_backend, link_timing.frame_delay_ms);
}

void attempt_done(const char* verb, FrameAddress address, AttemptResult result) {
    process_poll();
    attempt_failed(verb, address, result);
}

// A verified write's read-back of what `data` holds.
std::uint8_t read_back[FRAME_BYTES];

// The last frame the card took, for its rewrite where a later answer says
// it was not stored after all.
struct LastWrite {
    bool held;
    FrameAddress address;
    std::uint8_t data[FRAME_BYTES];
};
LastWrite last_write{};

void write_data(FrameAddress address, const std::uint8_t* data);

// A back end's later answer said the last write failed: it is written
// again (not over a newer write of the same frame), with a count of its
// own, and the frame under way goes on where it was.
void rewrite_failed_write(FrameAddress current, bool current_is_write) {
    link_last_write_failed = false;
    if (!last_write.held || (current_is_write && last_write.address == current)) return;
    std::uint8_t data[FRAME_BYTES];
    std::copy(last_write.data, last_write.data + FRAME_BYTES, data);
    const Failing outer = failing;
    failing = Failing{};
    write_data(last_write.address, data);
    failing = outer;
}

// The read-back is the command right after this frame's write: a write
// error its answer reports is this write's, not the frame's before.
bool read_back_differs(FrameAddress address, const std::uint8_t* data) {
    bool write_failed = false;
    while (true) {
        const AttemptResult result = backend_read(*link_backend, address, read_back);
        write_failed = write_failed || link_last_write_failed;
        link_last_write_failed = false;
        if (result == ATTEMPT_GOOD) break;
        attempt_done("read back", address, result);
    }
    for (std::size_t i = 0; i < FRAME_BYTES; ++i) {
        if (read_back[i] != data[i]) return true;
    }
    return write_failed;
}

void write_data(FrameAddress address, const std::uint8_t* data) {
    card_writes.pending = address;
    card_writes.in_doubt = false;
    while (true) {
        const AttemptResult result = backend_write(*link_backend, address, data);
        if (link_last_write_failed) rewrite_failed_write(address, true);
        if (result == ATTEMPT_GOOD && !(link_verify && read_back_differs(address, data))) break;
        if (result == ATTEMPT_BAD_CHECKSUM || result == ATTEMPT_BAD_SECTOR) {
            card_writes.in_flight = card_writes.in_doubt;  // refused: not stored
        } else {
            card_writes.in_doubt = true;  // unclear, or stored other bytes
        }
        attempt_done("written", address, result);
    }
    card_writes.in_flight = false;
    card_writes.in_doubt = false;
    if (!link_writes_planned) {  // a planned write reached no card
        if (card_writes.frames == 0) card_writes.first = address;
        card_writes.last = address;
        ++card_writes.frames;
        last_write.held = true;
        last_write.address = address;
        std::copy(data, data + FRAME_BYTES, last_write.data);
    }
    finish_frame();
}

}  // namespace

void report_card_writes(RunText* text) {
    const CardWrites w = card_writes;
    if (w.frames == 0 && !w.in_flight) {
        text->add("; nothing was written to the card\n");
        return;
    }
    if (w.frames == 0) {
        text->add("; frame ");
        text->add(w.pending);
        text->add(" of the card may hold new data");
    } else if (w.frames == 1) {
        text->add("; frame ");
        text->add(w.first);
        text->add(" of the card holds the new data");
    } else if (w.frames == static_cast<unsigned>(w.last) - w.first + 1U && w.first <= w.last) {
        text->add("; frames ");
        text->add(w.first);
        text->add(" to ");
        text->add(w.last);
        text->add(" of the card hold the new data");
    } else {
        text->add("; ");
        text->add(w.frames);
        text->add(" frames of the card hold new data, the last frame ");
        text->add(w.last);
    }
    if (w.frames != 0 && w.in_flight) {
        text->add("; frame ");
        text->add(w.pending);
        text->add(" may too");
    }
    text->add("; the rest is as it was\n");
}

bool link_verify = false;
unsigned link_tries = 0;
bool link_last_write_failed = false;
bool link_writes_planned = false;
const Backend* link_backend = nullptr;

void card_may_store() { card_writes.in_flight = true; }

void read_frame(FrameAddress address) {
    while (true) {
        const AttemptResult result = backend_read(*link_backend, address, frame_buffer);
        if (link_last_write_failed) rewrite_failed_write(address, false);
        if (result == ATTEMPT_GOOD) break;
        attempt_done("read", address, result);
    }
    finish_frame();
}

void write_frame(FrameAddress address) { write_data(address, frame_buffer); }
