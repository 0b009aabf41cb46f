// Port lines and byte exchange. Timing is counted, never measured: a busy
// wait of `wait_counter` counts in the clock-low phase of each bit, and at
// most `ack_limit` + 1 polls of port A for the acknowledge.
//
// Line states: between commands port B holds PB_SELECT (card released,
// clock 0). Inside an exchange every port B value has PB_SELECT at 0. Each
// bit is two port B writes: clock low with the command bit (the falling edge
// on which the card puts its answer bit out), then clock high with the same
// bit (the rising edge on which the card takes it); port A is sampled right
// after the rising edge. Between bits and after the byte the clock stays
// high, register 14 selected.
#include "link/exchange.h"

#include <array>
#include <cstring>

#include "base/shared.h"
#include "link/ports.h"

void port_init() {
    opn_select_register(SSG_IO_CONTROL);
    opn_write_data(SSG_IO_DIRECTIONS);
    opn_select_register(SSG_PORT_B);
    opn_write_data(PB_SELECT);
}

void card_select() {
    opn_select_register(SSG_PORT_B);
    opn_write_data(0x00);
}

void card_deselect() {
    opn_select_register(SSG_PORT_B);
    opn_write_data(PB_SELECT);
}

namespace {

// The port B values of four bits, lowest first, for each of the sixteen
// values of a half byte: bit i on the command line, clock low, then the same
// with the clock high. Built by that rule when the program is compiled.
struct NibbleLines {
    std::uint8_t clock_low[4];
    std::uint8_t clock_high[4];
};
constexpr std::array<NibbleLines, 16> NIBBLE_LINES = [] {
    std::array<NibbleLines, 16> table{};
    for (unsigned n = 0; n < 16; ++n) {
        for (unsigned i = 0; i < 4; ++i) {
            const std::uint8_t command = ((n >> i) & 1U) != 0 ? PB_COMMAND : 0x00;
            table[n].clock_low[i] = command;
            table[n].clock_high[i] = static_cast<std::uint8_t>(command | PB_CLOCK);
        }
    }
    return table;
}();

// Keeps an array in memory across this point, so that the bit loop loads
// each port B value and stores each sample with one instruction instead of
// picking bytes out of registers.
void in_memory(const void* array) { asm volatile("" : : "r"(array) : "memory"); }

// One busy-wait count per pass. The empty asm statement is a step the
// optimizer must keep, so the loop really runs `wait_counter` times.
void busy_wait(std::uint32_t wait_counter) {
    for (std::uint32_t count = 0; count < wait_counter; ++count) {
        asm volatile("");
    }
}

}  // namespace

std::uint8_t exchange_byte(std::uint8_t out_byte, std::uint8_t skip_ack) {
    // All sixteen port B values first, half a byte at a time, so that the
    // bit loop does nothing but port accesses, the busy wait and storing the
    // sample.
    std::uint8_t clock_low[8];
    std::uint8_t clock_high[8];
    std::memcpy(clock_low, NIBBLE_LINES[out_byte & 0x0FU].clock_low, 4);
    std::memcpy(clock_low + 4, NIBBLE_LINES[out_byte >> 4].clock_low, 4);
    std::memcpy(clock_high, NIBBLE_LINES[out_byte & 0x0FU].clock_high, 4);
    std::memcpy(clock_high + 4, NIBBLE_LINES[out_byte >> 4].clock_high, 4);
    std::uint8_t samples[8];
    in_memory(clock_low);
    in_memory(clock_high);
    in_memory(samples);

    const std::uint32_t wait_counter = link_timing.wait_counter;
#pragma GCC unroll 8
    for (unsigned i = 0; i < 8; ++i) {
        opn_select_register(SSG_PORT_B);
        opn_write_data(clock_low[i]);  // falling edge: the card shows bit i
        busy_wait(wait_counter);
        opn_write_data(clock_high[i]);  // rising edge: the card takes bit i
        opn_select_register(SSG_PORT_A);
        samples[i] = opn_read_data();
    }
    if (skip_ack == ACK_WAIT) {
        // Register 14 is still selected. A time-out passes in silence.
        const std::uint32_t ack_limit = link_timing.ack_limit;
        std::uint32_t polls = 0;
        bool acknowledged = false;
        while (!acknowledged) {
            acknowledged = (opn_read_data() & PA_ACK) == 0;
            ++polls;
            if (polls > ack_limit) {
                break;
            }
        }
    }
    // The data line of sample i is bit i of the card's byte.
    in_memory(samples);
    unsigned in_byte = 0;
    for (unsigned i = 0; i < 8; ++i) {
        in_byte |= static_cast<unsigned>(samples[i] & PA_DATA) << i;
    }
    return static_cast<std::uint8_t>(in_byte);
}
