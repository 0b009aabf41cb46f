// Program entry. The program takes no arguments. SIGINT, SIGTERM and SIGHUP
// end a run at once, with 128 + the signal's number, after dropping any host
// file that a command had not finished. SIGPIPE is ignored: a console that
// has gone away must not stop a command half-way through the card.
#include <signal.h>
#include <unistd.h>

#include "commands/host_file.h"
#include "control/run.h"

namespace {

constexpr int SIGNAL_EXIT_BASE = 128;

void on_signal(int signal_number) {
    output_abandon();
    _exit(SIGNAL_EXIT_BASE + signal_number);
}

void install_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int main() {
    install_signal_handlers();
    return run_qor();
}
