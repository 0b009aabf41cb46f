// The hardware boundary: the sound chip's register selection and data port,
// the millisecond pause and the processor's interrupt flag. Nothing else in
// the program touches any of them. The build links one binding, chosen by
// QOR_PLATFORM: the simulated card (ports_sim.cpp), the card on a Linux
// board's GPIO lines (ports_gpiod.cpp), or the YM2203's I/O ports 0x188 and
// 0x18A on a PC-9801 (ports_pc98.cpp).
#pragma once

#include <cstdint>

// The binding's own start (the simulated card's image, the GPIO chip, the
// PC-9801's timer clock), called by the program's entry before anything is
// printed. A start that fails prints one line on standard error and ends
// the process with EXIT_SETUP. What must be released at the run's end (the
// GPIO lines, with select high) the start registers with the run.
void ports_start();

// What the binding reaches, for the program's version line.
extern const char PORTS_NAME[];

void opn_select_register(std::uint8_t reg);
void opn_write_data(std::uint8_t value);
std::uint8_t opn_read_data();
void delay_ms(std::uint8_t milliseconds);
void mask_interrupts();
void unmask_interrupts();
