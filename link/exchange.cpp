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

#include "control/shared.h"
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

std::uint8_t exchange_byte(std::uint8_t out_byte, std::uint8_t skip_ack) {
    // All sixteen port B values first, so that the bit loop does nothing but
    // port accesses, the busy wait and storing the sample.
    std::uint8_t clock_low[8];
    std::uint8_t clock_high[8];
    for (unsigned i = 0; i < 8; ++i) {
        const auto command = static_cast<std::uint8_t>(((out_byte >> i) & 1U) * PB_COMMAND);
        clock_low[i] = command;
        clock_high[i] = static_cast<std::uint8_t>(command | PB_CLOCK);
    }
    const std::uint32_t wait_counter = link_timing.wait_counter;
    std::uint8_t samples[8];
    for (unsigned i = 0; i < 8; ++i) {
        opn_select_register(SSG_PORT_B);
        opn_write_data(clock_low[i]);  // falling edge: the card shows bit i
        // A volatile count cannot be folded away: it really runs once per count.
        volatile std::uint32_t count = 0;
        while (count < wait_counter) {
            count = count + 1;
        }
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
    std::uint8_t in_byte = 0;
    for (unsigned i = 0; i < 8; ++i) {
        in_byte = static_cast<std::uint8_t>(in_byte | ((samples[i] & PA_DATA) << i));
    }
    return in_byte;
}
