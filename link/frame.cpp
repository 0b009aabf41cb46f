// Frame transfer. The running checksum is built as the bytes pass, and the
// received data go straight into `frame_buffer`: no second pass, no other
// buffer. Only the checksum and the end status decide an attempt; every
// other answer of the card is dropped unseen.
#include "link/frame.h"

#include <chrono>
#include <cstdio>

#include "base/run.h"
#include "host/process.h"
#include "host/terminal.h"
#include "link/exchange.h"
#include "link/ports.h"

CardWrites card_writes{};

namespace {

std::uint8_t address_high(FrameAddress address) { return static_cast<std::uint8_t>(address >> 8); }
std::uint8_t address_low(FrameAddress address) { return static_cast<std::uint8_t>(address & 0xFFU); }

bool read_attempt(FrameAddress address) {
    card_select();
    exchange_byte(MC_ACCESS, ACK_WAIT);
    exchange_byte(MC_READ, ACK_WAIT);
    exchange_byte(0x00, ACK_WAIT);
    exchange_byte(0x00, ACK_WAIT);
    exchange_byte(address_high(address), ACK_WAIT);
    exchange_byte(address_low(address), ACK_WAIT);
    exchange_byte(0x00, ACK_WAIT);
    exchange_byte(0x00, ACK_WAIT);
    // The card's copy of the address enters the checksum unchecked.
    std::uint8_t checksum = exchange_byte(0x00, ACK_WAIT);
    checksum ^= exchange_byte(0x00, ACK_WAIT);
    for (std::size_t i = 0; i < FRAME_BYTES; ++i) {
        const std::uint8_t data = exchange_byte(0x00, ACK_WAIT);
        frame_buffer[i] = data;
        checksum ^= data;
    }
    const std::uint8_t card_checksum = exchange_byte(0x00, ACK_WAIT);
    const std::uint8_t end_status = exchange_byte(0x00, ACK_SKIP);
    return card_checksum == checksum && end_status == MC_GOOD;
}

bool write_attempt(FrameAddress address) {
    card_select();
    exchange_byte(MC_ACCESS, ACK_WAIT);
    exchange_byte(MC_WRITE, ACK_WAIT);
    exchange_byte(0x00, ACK_WAIT);
    exchange_byte(0x00, ACK_WAIT);
    std::uint8_t checksum = address_high(address);
    exchange_byte(address_high(address), ACK_WAIT);
    checksum ^= address_low(address);
    exchange_byte(address_low(address), ACK_WAIT);
    for (std::size_t i = 0; i < FRAME_BYTES; ++i) {
        checksum ^= frame_buffer[i];
        exchange_byte(frame_buffer[i], ACK_WAIT);
    }
    exchange_byte(checksum, ACK_WAIT);
    exchange_byte(0x00, ACK_WAIT);
    exchange_byte(0x00, ACK_WAIT);
    // The card stores the frame as this last byte arrives.
    card_writes.in_flight = true;
    const std::uint8_t end_status = exchange_byte(0x00, ACK_SKIP);
    if (end_status == MC_GOOD) return true;
    if (end_status == MC_BAD_CHECKSUM || end_status == MC_BAD_SECTOR) {
        card_writes.in_flight = card_writes.in_doubt;  // refused: not stored
    } else {
        card_writes.in_doubt = true;
    }
    return false;
}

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

// Whatever the number of attempts, a frame ends with one release and one pause.
void finish_frame() {
    process_poll();
    if (failing.showing) status_clear();
    failing = Failing{};
    card_deselect();
    delay_ms(link_timing.frame_delay_ms);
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

void read_frame(FrameAddress address) {
    while (!read_attempt(address)) {
        card_deselect();
        process_poll();
        attempt_failed("read", address);
    }
    finish_frame();
}

void write_frame(FrameAddress address) {
    card_writes.pending = address;
    card_writes.in_doubt = false;
    while (!write_attempt(address)) {
        card_deselect();
        process_poll();
        attempt_failed("written", address);
    }
    if (card_writes.frames == 0) card_writes.first = address;
    card_writes.last = address;
    ++card_writes.frames;
    card_writes.in_flight = false;
    card_writes.in_doubt = false;
    finish_frame();
}
