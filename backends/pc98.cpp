// The PC-9801 binding: the YM2203 of the sound board through x86 port I/O,
// the pause counted on the interval timer, and the processor's interrupt
// flag. The facts this unit relies on, and only this unit:
//
// - The sound board's YM2203 takes a register number at I/O port 0x188 and
//   that register's data at 0x18A (read and write).
// - The 8253/8254 timer's counter 0 is read at port 0x71; its mode register
//   is at 0x77. Writing 0x00 to 0x77 latches counter 0, and two reads of
//   0x71 then give the latched count, low byte first. The count goes down
//   and wraps; its mode and reload value are whatever the BIOS set, and
//   are not changed. In mode 0 and mode 2 the count drops by one a clock;
//   in mode 3 (square wave) by two, and it is then always even.
// - The timer's clock is 2.4576 MHz on the 5/10 MHz machines and 1.9968 MHz
//   on the 8 MHz ones; bit 7 of the BIOS work area byte at 0000:0501h is set
//   on the 8 MHz ones.
//
// The run masks interrupts for its whole length, so no BIOS tick advances
// while it pauses: delay_ms counts timer clocks itself. It takes the
// counter for a mode 3 one, two counts a clock, until it reads an odd count
// (the polls come at no fixed rhythm, so a mode 0 or mode 2 counter shows
// one within a read or two); until then a pause errs long, never short. A
// wrap is seen as a count that went up; the clocks from the reload value
// down to the new count are then not counted, so a pause errs long by at
// most the time between two reads of the counter, never short.
#include <cstdint>

#include "backends/pc98_machine.h"
#include "link/ports.h"

namespace {

constexpr std::uint16_t OPN_ADDRESS_PORT = 0x188;
constexpr std::uint16_t OPN_DATA_PORT = 0x18A;
constexpr std::uint16_t TIMER_COUNTER_0 = 0x71;
constexpr std::uint16_t TIMER_MODE = 0x77;
constexpr std::uint8_t TIMER_LATCH_COUNTER_0 = 0x00;
constexpr std::uint16_t BIOS_MACHINE_CLOCK = 0x0501;
constexpr std::uint8_t BIOS_CLOCK_8MHZ = 0x80;
// Timer clocks in ten milliseconds.
constexpr std::uint32_t CLOCKS_PER_10_MS_5MHZ = 24576;
constexpr std::uint32_t CLOCKS_PER_10_MS_8MHZ = 19968;

std::uint32_t clocks_per_10_ms = CLOCKS_PER_10_MS_5MHZ;

std::uint16_t timer_count() {
    pc98_out(TIMER_MODE, TIMER_LATCH_COUNTER_0);
    const std::uint8_t low = pc98_in(TIMER_COUNTER_0);
    const std::uint8_t high = pc98_in(TIMER_COUNTER_0);
    return static_cast<std::uint16_t>(low | (high << 8));
}

}  // namespace

// The machine's own instructions; a test binary defines these again, and
// the linker takes its definitions instead.
__attribute__((weak)) void pc98_out(std::uint16_t port, std::uint8_t value) {
    asm volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}

__attribute__((weak)) std::uint8_t pc98_in(std::uint16_t port) {
    std::uint8_t value = 0;
    asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

__attribute__((weak)) void pc98_cli() { asm volatile("cli"); }

__attribute__((weak)) void pc98_sti() { asm volatile("sti"); }

void pc98_start() {
    const bool eight_mhz = (pc98_bios_byte(BIOS_MACHINE_CLOCK) & BIOS_CLOCK_8MHZ) != 0;
    clocks_per_10_ms = eight_mhz ? CLOCKS_PER_10_MS_8MHZ : CLOCKS_PER_10_MS_5MHZ;
}

void opn_select_register(std::uint8_t reg) { pc98_out(OPN_ADDRESS_PORT, reg); }

void opn_write_data(std::uint8_t value) { pc98_out(OPN_DATA_PORT, value); }

std::uint8_t opn_read_data() { return pc98_in(OPN_DATA_PORT); }

// The counter is read once even for no pause, so every pause looks the same
// on the bus.
void delay_ms(std::uint8_t milliseconds) {
    const std::uint32_t needed = (milliseconds * clocks_per_10_ms + 9U) / 10U;  // rounded up
    std::uint32_t counted = 0;
    std::uint16_t before = timer_count();
    std::uint32_t counts_per_clock = (before & 1U) != 0 ? 1U : 2U;
    while (counted < needed) {
        const std::uint16_t now = timer_count();
        if ((now & 1U) != 0) counts_per_clock = 1;
        // Down to the new count; after a reload, only down to zero is sure.
        const std::uint32_t down = now <= before ? static_cast<std::uint32_t>(before - now) : before;
        counted += down / counts_per_clock;
        before = now;
    }
}

void mask_interrupts() { pc98_cli(); }

void unmask_interrupts() { pc98_sti(); }
