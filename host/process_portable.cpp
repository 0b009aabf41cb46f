// The process with the C++ standard library alone: Ctrl-C (SIGINT) is the
// one interrupt MS-DOS delivers to a program.
#include <csignal>
#include <cstdlib>

#include "base/shared.h"
#include "host/process.h"

namespace {

void on_signal(int signal_number) {
    run_interrupted(signal_number);
    std::_Exit(EXIT_SIGNAL_BASE + signal_number);
}

}  // namespace

void process_start() { std::signal(SIGINT, on_signal); }
