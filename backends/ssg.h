// The YM2203's SSG as the program drives it, for machines that have no such
// chip: a register selection and one data port; register 7 sets the
// directions of the two I/O ports; register 14 (port A) reads the lines
// from the card, register 15 (port B) drives the lines to it, and only
// while register 7 makes it an output. Every other register just keeps what
// is written. Beneath it, the lines themselves, as the back end that
// clocks bits gives them at its start: the simulated card's adapter
// (backends/ssg_adapter.h) or a board's GPIO lines. The model knows
// neither; it serves both, and the fake PC-9801's sound board.
#pragma once

#include <cstdint>

// A line nobody drives, and a register beyond the SSG, read 1.
constexpr std::uint8_t SSG_UNDRIVEN = 0xFF;

// The lines beneath the chip's two I/O ports, each call handed `data` (the
// back end's own state for them).
struct SsgLines {
    void* data;
    void (*release)(void* data);                     // power-up: every line released (none where the back end did it)
    void (*drive)(void* data, std::uint8_t port_b);  // a new value on the lines to the card
    std::uint8_t (*sense)(void* data);               // the lines from the card, as port A reads them
};

// Power-up: every register 0, the lines of `lines` released; the model
// drives and senses them from now on.
void ssg_reset(const SsgLines& lines);
void ssg_select(std::uint8_t reg);
void ssg_write(std::uint8_t value);
std::uint8_t ssg_read();
