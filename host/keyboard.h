// The console's keyboard side: one line of standard input turned into an
// 8-bit number, and the yes-or-no question put before every change. The
// output side is host/terminal.h.
#pragma once

#include <cstdint>

// Reads one line and gives its number modulo 256, or `default_value` for an
// empty line. End of input before the line's first character gives 0.
std::uint8_t input_number(std::uint8_t default_value);

// Asks the confirmation question: 0 means go on, 1 means declined.
std::uint8_t confirm();

// Converts one line as the console reads it (no line feed): the number's
// low 8 bits, or `default_value` when the line is empty.
std::uint8_t line_to_number(const char* line, std::uint8_t default_value);
