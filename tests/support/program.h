// Runs the built program the way a user or an outside test does: in a
// directory of its own, with a dialogue on standard input and the simulated
// card's environment, and gives back everything it produced.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#ifndef QOR_BINARY
#error "QOR_BINARY must name the built program"
#endif

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;      // exit status, or 128 + signal when killed
    bool killed = false;  // ended by a signal rather than by exiting
};

// Failed attempts in a row after which the simulated card gives up in every
// test run (QOR_SIM_FAULTS give_up, unless a test sets its own): far more
// than any fault a test puts on the line needs, few enough that a fault in
// the link fails its test in well under a second instead of hanging it.
constexpr unsigned TEST_GIVE_UP = 300;
// The same where a port log is kept: every failed attempt writes a
// thousand lines or more of it, so a link fault gives up sooner there.
constexpr unsigned TEST_GIVE_UP_LOGGED = 20;

// A fresh empty directory under the system's temporary directory.
std::string make_temp_dir();

// The back end the end-to-end tests go through, from the environment's
// QOR_TEST_LINK: "sim" (unset), "gpiod" (the program over a fake libgpiod),
// "memcarduino" (over a fake of the Arduino reader's firmware). The same
// build serves each; tests of what only the simulated card's own binding
// does skip elsewhere.
std::string test_link();
bool on_sim_link();
// Whether the host clocks the bits there (the simulated card, the GPIO
// lines): a port log, the pauses in it and the moment of a write's last
// byte exist only then.
bool link_clocks_bits();
#define SKIP_UNLESS_BIT_LINK(why) \
    if (!link_clocks_bits()) GTEST_SKIP() << "the link under test is no bit link: " << (why)
// The program a test runs for that back end.
std::string tested_binary();

struct Program {
    std::string binary = tested_binary();
    std::vector<std::string> args;  // after the program's name
    std::string dir;
    std::map<std::string, std::string> env;  // added to QOR_CARD=dir/card.mcr and QOR_LIBRARY=dir.library
    // Once `after_bytes` of standard output have come: `meanwhile` runs (if
    // set), then `signal_number` is sent (if set).
    std::size_t after_bytes = 0;
    std::function<void()> meanwhile;
    int signal_number = 0;
    // Then `second_signal` (if set), `second_after` after the first.
    int second_signal = 0;
    std::chrono::milliseconds second_after{0};
    // Closes the read end of standard output after this many bytes, if set.
    std::size_t close_output_after = 0;

    RunResult run(const std::string& input) const;
    std::string path(const std::string& name) const { return dir + "/" + name; }
};

// How long one run may take before it is killed and failed: the slowest
// runs (a whole card written through the reader's firmware in the AVR
// simulator) take some 25 s, more on a loaded machine; in a sanitizers'
// tree, unoptimised, the program's own share grows.
// Below each test's CTest time-out (60 s, 180 s there), so that a run that
// hangs fails its own test with its words.
#ifdef QOR_TESTS_SANITIZED
constexpr std::chrono::seconds RUN_LIMIT{120};
#else
constexpr std::chrono::seconds RUN_LIMIT{45};
#endif

// The fast timing answers: WAIT 0, ACK 1, FLAME 0; then the command.
std::string dialogue(const std::string& command_and_answers);

// What the run control prints before a command's own output, and after it.
std::string run_head();
extern const std::string RUN_TAIL;

// The host bindings of this tree. The portable ones know SIGINT alone, keep
// no modes or links and show a terminal every byte as it is: tests of those
// POSIX behaviours are skipped there, with the reason.
bool host_is_posix();
std::vector<int> interrupt_signals();
#define SKIP_UNLESS_POSIX_HOST(why) \
    if (!host_is_posix()) GTEST_SKIP() << "the portable host bindings do not do this: " << (why)
