// The one owner of a run's end. Whatever must be released whichever way a
// run ends (the lines to the card, an adaptor, an unfinished host output)
// registers here when it is taken, and is released in reverse order of
// registration at every end: a normal end, an error (end_run, run_exit, a
// process exit) and a signal. Lower layers end a run through end_run here,
// below them; they never call up into the run control. A signal that ends
// the run in its handler uses only what is safe there: the releases
// registered with run_register (each must be), the fixed formatter below,
// one write to standard error and _exit; while a deferred release is
// registered, the handler only notes the signal, and the run ends at its
// next safe point.
#pragma once

#include <cstddef>

// Text built without the C library's formatting, for the signal path.
struct RunText {
    char text[256];
    std::size_t length;
    void add(const char* piece);
    void add(unsigned number);
};

// A release is called with the data it was registered with (the state of
// the back end or output that it releases).
using RunRelease = void (*)(void* data);
// A release, safe in a signal handler; at most RUN_RELEASES of them (one
// more is a fault of the program: said, the others run, and aborted).
constexpr std::size_t RUN_RELEASES = 8;
void run_register(RunRelease release, void* data);
// A release that calls into a library (libusb, libgpiod), which a signal
// handler may not do: while one is registered, a signal is only noted and
// the run ends at its next safe point (between two attempts at a frame,
// after a prompt's answer, when a bounded transfer returns), where every
// release runs in order. A second signal ends the run at once, with the
// releases that are safe in a handler.
void run_register_deferred(RunRelease release, void* data);
// Runs every registered release, the latest first, each once.
void run_release_all();

// What an interrupt must leave behind (every release, a word on what was
// written), called by the process binding: inside a signal handler
// (`in_handler`, where releases that call library code are passed over)
// where it handles a signal at once, and at a safe point otherwise.
void run_interrupted(int signal_number, bool in_handler);

// How a run's end reaches the terminal, given by the host's process
// binding when it starts (process_start): the clear and the break of a
// progress line, the progress bar's end, and a write to standard error that
// is safe in a signal handler. Until then, none of the first three, and the
// write through the C library.
struct RunTerminal {
    void (*clear_line)();
    void (*break_line)();
    void (*progress_end)();
    void (*error_write)(const char* text, std::size_t length);
};
void run_set_terminal(const RunTerminal& terminal);

// For the process binding's handler: whether this signal is to wait for
// the next safe point (it is noted then); false for the second, and where
// every release is safe in a handler.
bool run_defer_signal(int signal_number);
// The signal noted and not yet acted on, or 0.
int run_pending_signal();

// What an interrupted run leaves, in words: the report appends to the text
// that begins "qor: run interrupted (signal N)" and ends it with its line
// feed. Without a report an interruption is silent.
using RunReport = void (*)(RunText* text);
void run_set_report(RunReport report);

// On the command line the fixed messages go to standard error as one line
// ("qor: Not top of data"), not to standard output.
void run_messages_to_stderr(bool on);

// Releases everything and ends the process with `status`.
[[noreturn]] void run_exit(int status);

// The link went away or failed during the run: `line` (with its line feed
// added) on standard error, then the word on what was written, as for an
// interruption; every release; EXIT_LINK_LOST.
[[noreturn]] void run_link_lost(const char* line);
// The same with another status: a frame that failed its attempts.
[[noreturn]] void run_link_ended(const char* line, int status);
