// The hardware boundary: the sound chip's register selection and data port,
// the millisecond pause and the processor's interrupt flag. Nothing else in
// the program touches any of them. The build links one binding: on this
// machine the simulated card (ports_sim.cpp), on a PC-9801 the I/O ports
// 0x188 and 0x18A of the YM2203.
#pragma once

#include <cstdint>

void opn_select_register(std::uint8_t reg);
void opn_write_data(std::uint8_t value);
std::uint8_t opn_read_data();
void delay_ms(std::uint8_t milliseconds);
void mask_interrupts();
void unmask_interrupts();
