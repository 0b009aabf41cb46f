// The process on a POSIX system. SIGINT, SIGTERM and SIGHUP (a closed
// terminal is an ordinary way for a run to end) interrupt the run; SIGPIPE
// is ignored, so a console that has gone away does not stop a command
// half-way through the card. The handler acts at once where every release
// is safe in it, and otherwise only notes the signal (see process.h).
#include <signal.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "base/run.h"
#include "base/shared.h"
#include "host/process.h"
#include "host/terminal.h"

namespace {

void on_signal(int signal_number) {
    if (run_defer_signal(signal_number)) return;  // ends at the next safe point
    // A second signal ends the run at once, as the first one would have.
    const int first = run_pending_signal() != 0 ? run_pending_signal() : signal_number;
    run_interrupted(first, true);
    _exit(EXIT_SIGNAL_BASE + first);
}

}  // namespace

void process_start() {
    run_set_terminal(RunTerminal{console_clear_line, console_break_line, progress_end, error_write});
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

void process_poll() {
    const int signal_number = run_pending_signal();
    if (signal_number == 0) return;
    run_interrupted(signal_number, false);
    _exit(EXIT_SIGNAL_BASE + signal_number);
}

std::string process_own_path() {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string();
}

void process_replace(const std::vector<std::string>& programs, const std::vector<std::string>& args,
                     std::string* error) {
    for (const std::string& program : programs) {
        std::vector<std::string> text{program};
        text.insert(text.end(), args.begin(), args.end());
        std::vector<char*> argv = process_c_list(text);
        std::fflush(nullptr);
        execv(program.c_str(), argv.data());
        *error = program + ": " + std::strerror(errno);
    }
}
