// Frame transfer over whichever back end is in use: the repetition of a
// failed attempt, the pause after every frame, the status line of a frame
// that keeps failing, the write ledger, and the read-back of a verified
// write. One attempt is the back end's.
#include "link/frame.h"

#include <chrono>
#include <cstdio>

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

struct Failing {
    unsigned attempts;
    std::chrono::steady_clock::time_point since;
    std::chrono::steady_clock::time_point shown;
    bool showing;
};
Failing failing{};

void attempt_failed(const char* verb, FrameAddress address) {
    const auto now = std::chrono::steady_clock::now();
    if (failing.attempts++ == 0) failing.since = now;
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
    link_backend->pause(link_timing.frame_delay_ms);
}

void attempt_done(const char* verb, FrameAddress address) {
    process_poll();
    attempt_failed(verb, address);
}

// A verified write's read-back; frame_buffer still holds what was written.
std::uint8_t read_back[FRAME_BYTES];

bool read_back_differs(FrameAddress address) {
    while (link_backend->read(address, read_back) != ATTEMPT_GOOD) attempt_done("read back", address);
    for (std::size_t i = 0; i < FRAME_BYTES; ++i) {
        if (read_back[i] != frame_buffer[i]) return true;
    }
    return false;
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
const Backend* link_backend = nullptr;

void card_may_store() { card_writes.in_flight = true; }

void read_frame(FrameAddress address) {
    while (link_backend->read(address, frame_buffer) != ATTEMPT_GOOD) attempt_done("read", address);
    finish_frame();
}

void write_frame(FrameAddress address) {
    card_writes.pending = address;
    card_writes.in_doubt = false;
    while (true) {
        const AttemptResult result = link_backend->write(address, frame_buffer);
        if (result == ATTEMPT_GOOD && !(link_verify && read_back_differs(address))) break;
        if (result == ATTEMPT_BAD_CHECKSUM || result == ATTEMPT_BAD_SECTOR) {
            card_writes.in_flight = card_writes.in_doubt;  // refused: not stored
        } else {
            card_writes.in_doubt = true;  // unclear, or stored other bytes
        }
        attempt_done("written", address);
    }
    if (card_writes.frames == 0) card_writes.first = address;
    card_writes.last = address;
    ++card_writes.frames;
    card_writes.in_flight = false;
    card_writes.in_doubt = false;
    finish_frame();
}
