// The console: one line of standard input turned into an 8-bit number, the
// yes-or-no question put before every change, and the output side (nothing
// is held back in a buffer; on a terminal, the screen clear and the text of
// names and titles look as they did on the PC-98).
#pragma once

#include <cstdint>

// Standard output goes out as it is printed, piece by piece; finds out
// whether it is a terminal, and whether that terminal speaks UTF-8.
void console_init();

// Reads one line and gives its number modulo 256, or `default_value` for an
// empty line. End of input before the line's first character gives 0.
std::uint8_t input_number(std::uint8_t default_value);

// Asks the confirmation question: 0 means go on, 1 means declined.
std::uint8_t confirm();

// Converts one line as the console reads it (no line feed): the number's
// low 8 bits, or `default_value` when the line is empty.
std::uint8_t line_to_number(const char* line, std::uint8_t default_value);

// The screen-clear sequence, ESC "[2J"; on a terminal the cursor also goes
// to the top left, as on the PC-98 console.
void print_screen_clear();

// Prints one byte of a soft's name or title. To a pipe or file the byte goes
// out unchanged, as "%c" prints it. To a terminal, control bytes show as a
// placeholder; on a UTF-8 terminal Shift-JIS text shows as its characters,
// and a byte that is no valid Shift-JIS as a placeholder of its width.
void print_text_byte(std::uint8_t c);
// Ends a name or title: a lead byte left without its trail shows as a placeholder.
void print_text_end();
