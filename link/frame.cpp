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
#include "link/session.h"

namespace {

// The session in use, from link_use.
LinkSession* session = nullptr;

// A frame that keeps failing says so, at a terminal, after about a second
// of failed attempts in a row, and again a few times a second; the link
// itself still never gives up.
constexpr auto STATUS_AFTER = std::chrono::seconds(1);
constexpr auto STATUS_EVERY = std::chrono::milliseconds(250);
// A reader with no card in it says so at the first frame: after this many
// attempts in a row that each answered as no card does, a verb ends.
constexpr unsigned NO_CARD_ATTEMPTS = 5;

constexpr const char* SEEN_WORDS[SEEN_KINDS] = {"no answer", "a bad checksum", "refused by the card", "no card",
                                                "read back other bytes"};

AttemptSeen seen_of(AttemptResult result) {
    switch (result) {
        case ATTEMPT_BAD_CHECKSUM: return SEEN_BAD_CHECKSUM;
        case ATTEMPT_BAD_SECTOR: return SEEN_REFUSED;
        case ATTEMPT_NO_CARD: return SEEN_NO_CARD;
        case ATTEMPT_GOOD: return SEEN_OTHER_BYTES;  // a good write whose read-back differed
        default: return SEEN_NO_ANSWER;
    }
}

const Backend& backend() { return *session->backend; }

// The frame has failed its attempts: the run ends, saying what they saw.
[[noreturn]] void give_up(const char* verb, FrameAddress address) {
    const FailedAttempts& failing = session->failing;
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

// Every attempt at this frame answered as an empty reader does.
[[noreturn]] void no_card(FrameAddress address) {
    const std::string line = "qor: no card in the reader (frame " + std::to_string(address) + ": " +
                             std::to_string(session->failing.attempts) +
                             " attempts in a row, each answered as no card does)";
    if (session->failing.showing) status_clear();
    run_link_ended(line.c_str(), EXIT_LINK_LOST);
}

void attempt_failed(const char* verb, FrameAddress address, AttemptResult result) {
    FailedAttempts& failing = session->failing;
    const auto now = std::chrono::steady_clock::now();
    if (failing.attempts++ == 0) failing.since = now;
    ++failing.seen[seen_of(result)];
    if (session->tries != 0 && failing.attempts >= session->tries) give_up(verb, address);
    if (session->no_card_ends && failing.seen[SEEN_NO_CARD] == failing.attempts && failing.attempts >= NO_CARD_ATTEMPTS)
        no_card(address);
    if (now - failing.since < STATUS_AFTER || (failing.showing && now - failing.shown < STATUS_EVERY)) return;
    char text[96];
    std::snprintf(text, sizeof text, "qor: frame %u not %s after %u attempts; Ctrl-C ends the run",
                  static_cast<unsigned>(address), verb, failing.attempts);
    status_show(text);
    failing.showing = true;
    failing.shown = now;
}

// What the card holds at `address`, as the run now knows it.
void remember(FrameAddress address, const std::uint8_t* data) {
    KnownFrames& f = session->frames;
    if (!session->remember || address >= CARD_FRAMES) return;
    if (f.known.empty()) {
        f.known.assign(CARD_FRAMES, 0);
        f.bytes.assign(CARD_BYTES, 0);
    }
    f.known[address] = 1;
    std::copy(data, data + FRAME_BYTES, f.bytes.data() + static_cast<std::size_t>(address) * FRAME_BYTES);
}

// Whatever the number of attempts, a frame ends with one release (the
// attempt's own) and one pause.
void finish_frame() {
    process_poll();
    if (session->failing.showing) status_clear();
    session->failing = FailedAttempts{};
    backend_pause(backend(), link_timing.frame_delay_ms);
}

void attempt_done(const char* verb, FrameAddress address, AttemptResult result) {
    process_poll();
    attempt_failed(verb, address, result);
}

void write_data(FrameAddress address, const std::uint8_t* data);

// An answer said the last write failed: it is written again (not over a
// newer write of the same frame), with a count of its own, and the frame
// under way goes on where it was.
void rewrite_lost_write(const Attempt& attempt, FrameAddress current, bool current_is_write) {
    const LastWrite& last = session->last_write;
    if (!attempt.write_before_lost || !last.held || (current_is_write && last.address == current)) return;
    std::uint8_t data[FRAME_BYTES];
    std::copy(last.data, last.data + FRAME_BYTES, data);
    const FailedAttempts outer = session->failing;
    session->failing = FailedAttempts{};
    write_data(last.address, data);
    session->failing = outer;
}

// The read-back is the command right after this frame's write: a lost
// write its answer reports is this write's, not the frame's before.
bool read_back_differs(FrameAddress address, const std::uint8_t* data) {
    std::uint8_t read_back[FRAME_BYTES];
    bool lost = false;
    while (true) {
        const Attempt attempt = backend_read(backend(), address, read_back);
        lost = lost || attempt.write_before_lost;
        if (attempt.result == ATTEMPT_GOOD) break;
        attempt_done("read back", address, attempt.result);
    }
    return lost || !std::equal(read_back, read_back + FRAME_BYTES, data);
}

void write_data(FrameAddress address, const std::uint8_t* data) {
    CardWrites& writes = session->writes;
    writes.pending = address;
    writes.in_doubt = false;
    while (true) {
        const Attempt attempt = backend_write(backend(), address, data);
        rewrite_lost_write(attempt, address, true);
        const AttemptResult result = attempt.result;
        if (result == ATTEMPT_GOOD && !(session->verify && read_back_differs(address, data))) break;
        if (result == ATTEMPT_BAD_CHECKSUM || result == ATTEMPT_BAD_SECTOR || result == ATTEMPT_NO_CARD) {
            writes.in_flight = writes.in_doubt;  // refused: not stored
        } else {
            writes.in_doubt = true;  // unclear, or stored other bytes
        }
        attempt_done("written", address, result);
    }
    writes.in_flight = false;
    writes.in_doubt = false;
    if (!session->planned) {  // a planned write reached no card
        if (writes.frames == 0) writes.first = address;
        writes.last = address;
        ++writes.frames;
        LastWrite& last = session->last_write;
        last.held = true;
        last.address = address;
        std::copy(data, data + FRAME_BYTES, last.data);
        remember(address, data);
    }
    finish_frame();
}

}  // namespace

void report_card_writes(RunText* text) {
    if (session == nullptr) {  // no link, or no longer: nothing to say of writes
        text->add("\n");
        return;
    }
    const CardWrites w = session->writes;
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

void link_use(LinkSession* s) { session = s; }

void link_note_known(FrameAddress address, const std::uint8_t* bytes) { remember(address, bytes); }

bool link_known_frame(FrameAddress address, std::uint8_t* bytes) {
    const KnownFrames& f = session->frames;
    if (address >= CARD_FRAMES || f.known.empty() || f.known[address] == 0) return false;
    const std::uint8_t* at = f.bytes.data() + static_cast<std::size_t>(address) * FRAME_BYTES;
    std::copy(at, at + FRAME_BYTES, bytes);
    return true;
}

LinkSession& link_session() { return *session; }

const Backend* link_swap_backend(const Backend* b, bool planned) {
    const Backend* before = session->backend;
    session->backend = b;
    session->planned = planned;
    return before;
}

void card_may_store() { session->writes.in_flight = true; }

void read_frame(FrameAddress address) {
    while (true) {
        const Attempt attempt = backend_read(backend(), address, frame_buffer);
        rewrite_lost_write(attempt, address, false);
        if (attempt.result == ATTEMPT_GOOD) break;
        attempt_done("read", address, attempt.result);
    }
    if (!session->planned) remember(address, frame_buffer);
    finish_frame();
}

void write_frame(FrameAddress address) { write_data(address, frame_buffer); }
