// The YM2203's SSG as the program drives it, for machines that have no such
// chip: a register selection and one data port; register 7 sets the
// directions of the two I/O ports; register 14 (port A) reads the lines
// from the card, register 15 (port B) drives the lines to it, and only
// while register 7 makes it an output. Every other register just keeps what
// is written. Beneath it, the lines themselves: the simulated card's
// adapter, or a board's GPIO lines. The one model serves both, and the fake
// PC-9801's sound board.
#pragma once

#include <cstdint>

enum SsgLines : std::uint8_t {
    SSG_LINES_ADAPTER,  // the simulated card's adapter (sim/adapter.h)
    SSG_LINES_GPIO,     // a board's GPIO lines (backends/gpio_lines.h)
};

// Power-up: every register 0, the lines of `lines` released.
void ssg_reset(SsgLines lines = SSG_LINES_ADAPTER);
void ssg_select(std::uint8_t reg);
void ssg_write(std::uint8_t value);
std::uint8_t ssg_read();
