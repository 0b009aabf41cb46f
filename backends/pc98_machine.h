// What the PC-9801 binding needs of the machine beneath it: x86 port I/O,
// the interrupt flag, and one byte of the BIOS work area. ports_pc98.cpp
// defines the first four itself, as inline assembly, weakly, so that a test
// binary can put its own in their place at link time; the BIOS byte is the
// one thing only MS-DOS can give (pc98_bios_djgpp.cpp).
#pragma once

#include <cstdint>

void pc98_out(std::uint16_t port, std::uint8_t value);
std::uint8_t pc98_in(std::uint16_t port);
void pc98_cli();
void pc98_sti();

// A byte of the BIOS work area in segment 0000, at `offset`.
std::uint8_t pc98_bios_byte(std::uint16_t offset);

// The binding's own start: the timer's clock rate from the BIOS byte.
void pc98_start();
