// The keyboard dialogue: one line of standard input turned into an 8-bit
// number, the yes-or-no question put before every change, and the console
// output mode (nothing is held back in a buffer).
#pragma once

#include <cstdint>

// Standard output goes out as it is printed, piece by piece.
void console_init();

// Reads one line and gives its number modulo 256, or `default_value` for an
// empty line. End of input before the line's first character gives 0.
std::uint8_t input_number(std::uint8_t default_value);

// Asks the confirmation question: 0 means go on, 1 means declined.
std::uint8_t confirm();

// Converts one line as the console reads it (no line feed): the number's
// low 8 bits, or `default_value` when the line is empty.
std::uint8_t line_to_number(const char* line, std::uint8_t default_value);

// Prints one byte of a soft's name or title, as "%c" does.
void print_text_byte(std::uint8_t c);
