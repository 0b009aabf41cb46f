// The run's releases and ends. The release list is a fixed array read by a
// signal handler; its count is taken down before each release is run, so a
// signal during the releases of a normal end runs none of them twice.
#include "base/run.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/shared.h"
#include "host/process.h"
#include "host/terminal.h"

namespace {

RunRelease releases[RUN_RELEASES];
volatile std::sig_atomic_t registered = 0;
RunReport report = nullptr;
bool messages_to_stderr = false;

// "\n --- Not top of data ---\n" as "Not top of data".
std::string message_words(const char* message) {
    std::string words = message;
    const std::size_t start = words.find_first_not_of("\n -");
    const std::size_t end = words.find_last_not_of("\n -");
    return start == std::string::npos ? words : words.substr(start, end - start + 1);
}

}  // namespace

void run_register(RunRelease release) {
    static const bool at_exit = std::atexit(run_release_all) == 0;  // every exit() ends here too
    (void)at_exit;
    if (registered < static_cast<std::sig_atomic_t>(RUN_RELEASES)) {
        releases[registered] = release;
        registered = registered + 1;
    }
}

void run_release_all() {
    while (registered > 0) {
        registered = registered - 1;
        releases[registered]();
    }
}

void run_set_report(RunReport r) { report = r; }

void run_exit(int status) {
    run_release_all();
    std::exit(status);
}

void run_messages_to_stderr(bool on) { messages_to_stderr = on; }

void end_run(const char* message, int status, const char* file, const char* reason) {
    if (messages_to_stderr) {
        progress_end();
        std::fprintf(stderr, "qor: %s\n", message_words(message).c_str());
        if (file != nullptr) std::fprintf(stderr, "qor: %s: %s\n", file, reason);
        run_exit(status);
    }
    console_clear_line();  // at a terminal, a progress line's end does not show behind the message
    std::printf("%s", message);
    if (file != nullptr) std::fprintf(stderr, "qor: %s: %s\n", file, reason);
    run_exit(status);
}

void run_link_lost(const char* line) {
    run_release_all();
    console_break_line();
    RunText text{};
    text.add(line);
    text.add("\n");
    if (report != nullptr) {
        text.add("qor: the run ended there");
        report(&text);
    }
    error_write(text.text, text.length);
    std::exit(EXIT_LINK_LOST);
}

void run_interrupted(int signal_number) {
    run_release_all();
    if (report == nullptr) return;
    console_break_line();
    RunText text{};
    text.add("qor: run interrupted (signal ");
    text.add(static_cast<unsigned>(signal_number));
    text.add(")");
    report(&text);
    error_write(text.text, text.length);
}
