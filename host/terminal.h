// The console's output side as the machine shows it: whether standard
// output is a terminal, the screen clear, and the bytes of names and titles.
// A pipe or a file gets every byte exactly as printed; what a terminal gets
// is the binding's business. The build links one binding:
// host/terminal_posix.cpp or host/terminal_portable.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Standard output goes out as it is printed, piece by piece; finds out
// whether it is a terminal and what it shows.
void console_init();
bool console_is_terminal();
// Whether standard error and standard input are terminals (after console_init).
bool console_error_is_terminal();
bool console_input_is_terminal();

// The screen-clear sequence, ESC "[2J"; on a terminal the cursor also goes
// to the top left where the console does not do it by itself.
void print_screen_clear();

// Prints one byte of a soft's name or title. To a pipe or file the byte goes
// out unchanged, as "%c" prints it.
void print_text_byte(std::uint8_t c);
// Ends a name or title: a lead byte left without its trail shows as a placeholder.
void print_text_end();
// The terminal's width in columns (COLUMNS where set), or 0 where standard
// output is no terminal.
unsigned console_columns();

// Shift-JIS text as UTF-8, whatever the terminal, with the display's
// placeholders for control bytes and bytes that are no text.
std::string text_as_utf8(const std::uint8_t* bytes, std::size_t length);

// At a terminal: clears the line the cursor stands on, so that a text
// printed after a progress line does not show that line's end; ends the
// line under way, so that what follows starts on a line of its own (safe in
// a signal handler). Through a pipe or into a file, nothing, unless the
// status line stands alone at a terminal on standard error: that is ended.
void console_clear_line();
void console_break_line();

// A notice on standard error (the card image that was created, say). It is
// written at once; where both outputs are one terminal it is written again
// after every screen clear, so that the clear does not wipe it.
void console_notice(const char* text);

// A status line on standard error while something keeps failing, rewritten
// in place; cleared when it ends. Only where standard error is a terminal;
// where standard output is that terminal too, it stands on a line of its own.
void status_show(const char* text);
void status_clear();

// The command line's manners: the dialogue's texts (titles, progress
// lines) are not printed while quiet; each frame a block transfer moves
// then advances the progress bar on standard error instead, drawn a few
// times a second where standard error is a terminal and the bar is wanted.
void console_set_quiet(bool quiet);
bool console_quiet();
// `phase` names what the frames are for ("reading the card", "writing 62
// frames"), shown before the count.
void progress_begin(unsigned total_frames, bool shown, const char* phase = "");
void progress_frame();
void progress_end();
// A program that drives this one (the web page's server) follows the same
// progress: with QOR_PROGRESS_FD=N in the environment, each progress_begin,
// progress_end and, at most twenty times a second, progress_frame writes
// one line "DONE TOTAL PHASE\n" to descriptor N. Nothing where it is not set.
void progress_feed_write(int fd, const char* text, std::size_t length);

// Writes to standard error at once; safe in a signal handler.
void error_write(const char* text, std::size_t length);
