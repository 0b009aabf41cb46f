// Line level. Port B: bit 0 clock, bit 1 command, bit 4 select (active low).
// Port A: bit 0 data, bit 1 /ACK; undriven lines read 1.
//
// The card shows answer bit 0 as soon as it is selected, and every later bit
// on the falling clock edge; it takes the command bit on the rising edge.
// After a byte it acknowledges, /ACK goes low on the (ack_delay + 1)-th poll
// of port A: the first port A read after the eighth rising edge is the
// host's sample of bit 7, not a poll. A byte whose first falling edge comes
// before the card has shown its acknowledge is lost to the card, and the
// rest of the attempt is spoilt.
#include "sim/adapter.h"

#include "sim/faults.h"
#include "sim/protocol.h"

namespace {

constexpr std::uint8_t LINE_CLOCK = 0x01;
constexpr std::uint8_t LINE_COMMAND = 0x02;
constexpr std::uint8_t LINE_SELECT = 0x10;
constexpr std::uint8_t LINE_DATA = 0x01;
constexpr std::uint8_t LINE_ACK = 0x02;

struct Lines {
    bool selected = false;
    bool clock = false;
    bool byte_open = false;  // the answer of the current byte has been fetched
    bool lost = false;       // a byte was lost: the card hears nothing more
    bool ack_due = false;    // the last byte will be acknowledged
    bool ack_shown = false;
    unsigned bits = 0;
    std::uint8_t answer = SIM_UNDRIVEN;
    std::uint8_t in_byte = 0;
    std::uint8_t data = 1;
    std::uint32_t reads_after_byte = 0;
};

constinit Lines lines;

void open_byte() {
    if (lines.ack_due && !lines.ack_shown) {
        lines.lost = true;
        faults_lost_byte();
    }
    lines.ack_due = false;
    lines.ack_shown = false;
    lines.answer = lines.lost ? SIM_UNDRIVEN : faults_answer();
    lines.byte_open = true;
}

void falling_edge() {
    if (!lines.byte_open) open_byte();
    lines.data = static_cast<std::uint8_t>((lines.answer >> lines.bits) & 1U);
}

void rising_edge(bool command_bit) {
    if (!lines.byte_open) open_byte();  // a byte that skipped its falling edge
    lines.in_byte = static_cast<std::uint8_t>(lines.in_byte | (static_cast<unsigned>(command_bit) << lines.bits));
    if (++lines.bits < 8) return;
    lines.ack_due = !lines.lost && faults_take(lines.in_byte);
    lines.bits = 0;
    lines.in_byte = 0;
    lines.byte_open = false;
    lines.reads_after_byte = 0;
}

}  // namespace

void adapter_reset() { lines = Lines{}; }

void adapter_drive(std::uint8_t port_b) {
    const bool selected = (port_b & LINE_SELECT) == 0;
    const bool clock = (port_b & LINE_CLOCK) != 0;
    if (!selected) {
        if (lines.selected) faults_end();
        lines = Lines{};
        lines.clock = clock;
        return;
    }
    if (!lines.selected) {
        lines = Lines{};
        lines.selected = true;
        faults_begin();
        open_byte();
        lines.data = static_cast<std::uint8_t>(lines.answer & 1U);
    } else if (lines.clock && !clock) {
        falling_edge();
    } else if (!lines.clock && clock) {
        rising_edge((port_b & LINE_COMMAND) != 0);
    }
    lines.clock = clock;
}

std::uint8_t adapter_sense() {
    if (!lines.selected) return SIM_UNDRIVEN;
    std::uint8_t value = static_cast<std::uint8_t>(SIM_UNDRIVEN & ~LINE_DATA) | lines.data;
    if (lines.ack_due) {
        ++lines.reads_after_byte;
        if (lines.ack_shown || lines.reads_after_byte >= faults_in_force().ack_delay + 2) {
            lines.ack_shown = true;
            value = static_cast<std::uint8_t>(value & ~LINE_ACK);
        }
    }
    return value;
}
