// The run's releases and ends. The release list is a fixed array read by a
// signal handler; its count is taken down before each release is run, so a
// signal during the releases of a normal end runs none of them twice.
#include "base/run.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/shared.h"

namespace {

RunRelease releases[RUN_RELEASES];
void* release_data[RUN_RELEASES];
bool deferred[RUN_RELEASES];  // calls library code: never in a signal handler
volatile std::sig_atomic_t registered = 0;
volatile std::sig_atomic_t deferred_registered = 0;
volatile std::sig_atomic_t pending_signal = 0;
RunReport report = nullptr;
bool messages_to_stderr = false;

void write_through_c_library(const char* text, std::size_t length) { std::fwrite(text, 1, length, stderr); }
RunTerminal terminal{nullptr, nullptr, nullptr, write_through_c_library};

// "\n --- Not top of data ---\n" as "Not top of data".
std::string message_words(const char* message) {
    std::string words = message;
    const std::size_t start = words.find_first_not_of("\n -");
    const std::size_t end = words.find_last_not_of("\n -");
    return start == std::string::npos ? words : words.substr(start, end - start + 1);
}

}  // namespace

namespace {

void release_all(bool in_handler);

void add_release(RunRelease release, void* data, bool library) {
    static const bool at_exit = std::atexit(run_release_all) == 0;  // every exit() ends here too
    (void)at_exit;
    if (registered == static_cast<std::sig_atomic_t>(RUN_RELEASES)) {
        // A release that could not be kept would be lost at the run's end:
        // a fault of the program, said and ended at once, the others run.
        std::fprintf(stderr, "qor: a release too many (more than %zu): the program is at fault\n", RUN_RELEASES);
        release_all(false);
        std::abort();
    }
    releases[registered] = release;
    release_data[registered] = data;
    deferred[registered] = library;
    if (library) deferred_registered = deferred_registered + 1;
    registered = registered + 1;
}

// The releases, the latest first, each once; in a handler those that call
// library code are passed over (the process's end closes what they hold).
void release_all(bool in_handler) {
    while (registered > 0) {
        registered = registered - 1;
        if (deferred[registered]) deferred_registered = deferred_registered - 1;
        if (!in_handler || !deferred[registered]) releases[registered](release_data[registered]);
    }
}

}  // namespace

void run_register(RunRelease release, void* data) { add_release(release, data, false); }
void run_register_deferred(RunRelease release, void* data) { add_release(release, data, true); }

void run_release_all() { release_all(false); }

bool run_defer_signal(int signal_number) {
    if (pending_signal != 0 || deferred_registered == 0) return false;
    pending_signal = signal_number;
    return true;
}

int run_pending_signal() { return pending_signal; }

void run_set_report(RunReport r) { report = r; }

void run_exit(int status) {
    run_release_all();
    std::exit(status);
}

void run_messages_to_stderr(bool on) { messages_to_stderr = on; }

void run_set_terminal(const RunTerminal& t) { terminal = t; }

void end_run(const char* message, int status, const char* file, const char* reason) {
    if (messages_to_stderr) {
        if (terminal.progress_end != nullptr) terminal.progress_end();
        std::fprintf(stderr, "qor: %s\n", message_words(message).c_str());
        if (file != nullptr) std::fprintf(stderr, "qor: %s: %s\n", file, reason);
        run_exit(status);
    }
    if (terminal.clear_line != nullptr)
        terminal.clear_line();  // at a terminal, a progress line's end does not show behind the message
    std::printf("%s", message);
    if (file != nullptr) std::fprintf(stderr, "qor: %s: %s\n", file, reason);
    run_exit(status);
}

void run_link_lost(const char* line) { run_link_ended(line, EXIT_LINK_LOST); }

void run_link_ended(const char* line, int status) {
    run_release_all();
    if (terminal.break_line != nullptr) terminal.break_line();
    RunText text{};
    text.add(line);
    text.add("\n");
    if (report != nullptr) {
        text.add("qor: the run ended there");
        report(&text);
    }
    terminal.error_write(text.text, text.length);
    std::exit(status);
}

void run_interrupted(int signal_number, bool in_handler) {
    release_all(in_handler);
    if (report == nullptr) return;
    if (terminal.break_line != nullptr) terminal.break_line();
    RunText text{};
    text.add("qor: run interrupted (signal ");
    text.add(static_cast<unsigned>(signal_number));
    text.add(")");
    report(&text);
    terminal.error_write(text.text, text.length);
}
