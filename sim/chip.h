// The YM2203 as the program reaches it: a register selection and one data
// port. Register 7 sets the directions of the SSG's I/O ports; register 14
// (port A) reads the lines from the adapter, register 15 (port B) drives the
// lines to it. Every other register just keeps what is written.
#pragma once

#include <cstdint>

void chip_reset();
void chip_select(std::uint8_t reg);
void chip_write(std::uint8_t value);
std::uint8_t chip_read();
