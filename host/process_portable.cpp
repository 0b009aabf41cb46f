// The process with the C++ standard library alone: Ctrl-C (SIGINT) is the
// one interrupt MS-DOS delivers to a program. The standard library gives a
// handler nothing safe to write or close with, so the handler only notes
// the signal; the run ends at the next poll, between two card commands,
// with its releases and report outside the handler.
#include <csignal>
#include <cstdlib>

#include "base/shared.h"
#include "host/process.h"
#include "host/terminal.h"

namespace {

volatile std::sig_atomic_t pending = 0;

void on_signal(int signal_number) { pending = signal_number; }

}  // namespace

void process_start() {
    run_set_terminal(RunTerminal{console_clear_line, console_break_line, progress_end, error_write});
    std::signal(SIGINT, on_signal);
}

void process_poll() {
    const int signal_number = pending;
    if (signal_number == 0) return;
    run_interrupted(signal_number, false);
    std::_Exit(EXIT_SIGNAL_BASE + signal_number);
}

// Without the system: no path of its own, and no program to become.
std::string process_own_path() { return ""; }

void process_replace(const std::vector<std::string>& /*programs*/, const std::vector<std::string>& /*args*/,
                     std::string* error) {
    *error = "the portable build cannot start another program";
}
