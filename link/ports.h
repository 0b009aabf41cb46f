// The hardware boundary of the back ends that clock bits: the sound chip's
// register selection and data port, the millisecond pause and the
// processor's interrupt flag. Free functions, no indirection on the per-bit
// path: a Linux build links backends/bit_lines.cpp (the SSG model over
// the simulated card's adapter or a board's GPIO lines), a PC-9801 build
// backends/pc98.cpp (the YM2203's I/O ports 0x188 and 0x18A). Nothing else
// in the program touches any of them.
#pragma once

#include <cstdint>

void opn_select_register(std::uint8_t reg);
void opn_write_data(std::uint8_t value);
std::uint8_t opn_read_data();
void delay_ms(std::uint8_t milliseconds);
void mask_interrupts();
void unmask_interrupts();
