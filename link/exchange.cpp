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

#include <bit>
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

constexpr std::uint64_t EVERY_LANE = 0x0101010101010101ULL;
constexpr std::uint64_t BIT_OF_LANE = 0x8040201008040201ULL;
constexpr std::uint64_t LANE_LOW_BITS = 0x7F7F7F7F7F7F7F7FULL;  // carries into bit 7 of a non-zero lane
constexpr std::uint64_t GATHER_LANES = 0x0102040810204080ULL;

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
    // All sixteen port B values first, so that the bit loop does nothing but
    // port accesses, the busy wait and storing the sample. Bit i of the byte
    // goes to byte lane i of a 64-bit word (the multiply copies the byte into
    // every lane, the mask keeps bit i in lane i); a lane that holds its bit
    // becomes PB_COMMAND, and the clock-high values add PB_CLOCK. Lane i is
    // byte i in memory on this little-endian machine.
    static_assert(std::endian::native == std::endian::little);
    std::uint64_t lanes = (out_byte * EVERY_LANE) & BIT_OF_LANE;
    lanes = (((lanes + LANE_LOW_BITS) >> 7) & EVERY_LANE) * PB_COMMAND;
    const std::uint64_t high_lanes = lanes | (EVERY_LANE * PB_CLOCK);
    std::uint8_t clock_low[8];
    std::uint8_t clock_high[8];
    std::memcpy(clock_low, &lanes, sizeof clock_low);
    std::memcpy(clock_high, &high_lanes, sizeof clock_high);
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
    // PA_DATA of sample i becomes bit i: the multiply moves the low bit of
    // lane i to bit 56 + i, and nothing else reaches bits 56 to 63.
    in_memory(samples);
    std::uint64_t sampled = 0;
    std::memcpy(&sampled, samples, sizeof samples);
    return static_cast<std::uint8_t>(((sampled & (EVERY_LANE * PA_DATA)) * GATHER_LANES) >> 56);
}
