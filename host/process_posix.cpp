// The process on a POSIX system. SIGINT, SIGTERM and SIGHUP (a closed
// terminal is an ordinary way for a run to end) interrupt the run; SIGPIPE
// is ignored, so a console that has gone away does not stop a command
// half-way through the card.
#include <signal.h>
#include <unistd.h>

#include "base/shared.h"
#include "host/process.h"

namespace {

void on_signal(int signal_number) {
    run_interrupted(signal_number);
    _exit(EXIT_SIGNAL_BASE + signal_number);
}

}  // namespace

void process_start() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // One interrupt at a time: the report is not written twice.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGHUP);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

void process_poll() {}
