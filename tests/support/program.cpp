// Child process runner for end-to-end tests.
#include "tests/support/program.h"

#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#ifndef QOR_HOST_POSIX
#error "QOR_HOST_POSIX must say which host bindings the program has"
#endif

// Forks the program with pipes on its three standard streams, feeds it a dialogue and gathers what
// it prints. Program::run does the work: the child settles its directory and environment before
// execv, while the parent serves the pipes from one poll loop and then collects the exit status.
// The functions before it pick the binary from QOR_TEST_LINK and build the fixed texts that tests
// compare with. Directories from make_temp_dir go into one process-wide list, which is emptied
// from disk when the test process exits.
const std::string RUN_TAIL = "\nThank you for using QOR ...\n";

namespace {

// Bounds one wait in the poll loop, so that RUN_LIMIT is still checked while the child prints
// nothing.
constexpr int POLL_MS = 100;

// The nftw callback. remove takes both files and empty directories, and a nonzero result would
// stop the walk.
int remove_entry(const char* path, const struct stat*, int, FTW*) { return remove(path); }

// Every directory a test made goes when the test process ends.
struct TempDirs {
    std::vector<std::string> made;
    ~TempDirs() {
        // FTW_DEPTH gives a directory after its contents, since it can be removed only when empty.
        // FTW_PHYS keeps the walk from following symbolic links out of the tree.
        for (const std::string& dir : made) nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }
};

TempDirs& temp_dirs() {
    // Built at first use and destroyed at normal exit. The child in Program::run leaves by execv
    // or _exit, which run no static destructors, so it does not delete its parent's directories.
    static TempDirs dirs;
    return dirs;
}

// Appends what one read of `fd` gives; false once the other end has closed.
bool drain(int fd, std::string* into) {
    char buffer[65536];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    // End of file and a read error both count as closed, so the caller stops polling the stream
    // either way.
    if (got <= 0) return false;
    into->append(buffer, static_cast<std::size_t>(got));
    return true;
}

}  // namespace

std::string make_temp_dir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/qor-test-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable copy with its own
    // terminator.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp");
    temp_dirs().made.emplace_back(buffer.data());
    return buffer.data();
}

bool host_is_posix() { return QOR_HOST_POSIX != 0; }

std::vector<int> interrupt_signals() {
    if (host_is_posix()) return {SIGINT, SIGTERM, SIGHUP};
    return {SIGINT};
}

// The command must bring its own line ends: "9\n" becomes "0\n1\n0\n9\n".
std::string dialogue(const std::string& command_and_answers) { return "0\n1\n0\n" + command_and_answers; }

std::string run_head() {
    // The prompts run on without line breaks because the answers come through a pipe, and no
    // terminal echoes them.
    return std::string("\x1b[2J") + "Input WAIT Counter  [Return =  1]:=" + "Input ACK Counter   [Return =  1]:=" +
           "Input FLAME Counter [Return = 16]:=" + "\x1b[2J" + "[QOR] Version 1.02\n" +
           "   +---/ Command Menu /--------------------------------+\n"
           "   |1:Read One Soft           2:Write One Soft         |\n"
           "   |3:Read One Block  Direct  4:Write One Block  Direct|\n"
           "   |5:Read All Blocks Direct  6:Write All Blocks Direct|\n"
           "   |7:Kill One Soft           8:Clear All Blocks       |\n"
           "   |9:Read FAT Block & Print  0:Exit  QOR Program      |\n"
           "   +-------------------< Please insert Memory Card >---+\n"
           "\n"
           "Input Command  [Return = 9]=====>:" +
           "\x1b[2J" + "QOR...\n\n";
}

std::string test_link() {
    const char* link = std::getenv("QOR_TEST_LINK");
    // A variable that is set but empty counts as unset.
    return link != nullptr && *link != '\0' ? link : "sim";
}

bool on_sim_link() { return test_link() == "sim"; }

bool link_clocks_bits() { return test_link() == "sim" || test_link() == "gpiod"; }

std::string tested_binary() {
    const std::string link = test_link();
#ifdef QOR_GPIOD_FAKE_BINARY
    if (link == "gpiod") return QOR_GPIOD_FAKE_BINARY;
#endif
#ifdef QOR_PS3_FAKE_BINARY
    if (link == "ps3") return QOR_PS3_FAKE_BINARY;
#endif
#ifdef QOR_ADAPTOR_FAKE_BINARY
    // Any name other than the three known ones goes to the adaptor binary where it is built in;
    // the child then passes that name on in QOR_LINK.
    if (link != "sim" && link != "gpiod" && link != "ps3") return QOR_ADAPTOR_FAKE_BINARY;
#endif
    // A back end without a binary throws, so a run cannot quietly test the simulated card in its
    // place.
    if (link != "sim") throw std::runtime_error("QOR_TEST_LINK=" + link + ": not in this build");
    return QOR_BINARY;
}

RunResult Program::run(const std::string& input) const {
    int in_pipe[2];
    int out_pipe[2];
    int err_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe");
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        // A test that times out is killed: the run it started goes with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(125);
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        if (chdir(dir.c_str()) != 0) _exit(126);
        setenv("QOR_CARD", (dir + "/card.mcr").c_str(), 1);
        // Each test's journals and backups beside its directory, never in
        // the home of whoever runs the tests.
        setenv("QOR_LIBRARY", (dir + ".library").c_str(), 1);
        unsetenv("QOR_SIM_FAULTS");
        unsetenv("QOR_SIM_TRACE");
        unsetenv("QOR_SIM_PORTLOG");
        unsetenv("QOR_PORTLOG");
        unsetenv("QOR_GPIO_CHIP");
        unsetenv("QOR_GPIO_LINES");
        unsetenv("QOR_LINK");
        unsetenv("QOR_VERIFY");
        // The back end of the binary, where the test names none itself.
#ifdef QOR_GPIOD_FAKE_BINARY
        if (binary == QOR_GPIOD_FAKE_BINARY) setenv("QOR_LINK", "gpiod", 1);
#endif
#ifdef QOR_PS3_FAKE_BINARY
        if (binary == QOR_PS3_FAKE_BINARY) setenv("QOR_LINK", "ps3", 1);
#endif
#ifdef QOR_ADAPTOR_FAKE_BINARY
        if (binary == QOR_ADAPTOR_FAKE_BINARY) setenv("QOR_LINK", test_link().c_str(), 1);
#endif
        for (const auto& [key, value] : env) setenv(key.c_str(), value.c_str(), 1);
        // A card that never answers ends the run instead of hanging the test.
        const char* faults = std::getenv("QOR_SIM_FAULTS");
        std::string limited = faults != nullptr ? faults : "";
        if (limited.find("give_up=") == std::string::npos) {
            if (!limited.empty()) limited += ',';
            limited += "give_up=";
            const bool logged = std::getenv("QOR_PORTLOG") != nullptr || std::getenv("QOR_SIM_PORTLOG") != nullptr;
            limited += std::to_string(logged ? TEST_GIVE_UP_LOGGED : TEST_GIVE_UP);
        }
        setenv("QOR_SIM_FAULTS", limited.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(binary.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    signal(SIGPIPE, SIG_IGN);
    std::size_t sent = 0;
    int in_fd = in_pipe[1];
    if (input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    RunResult result;
    bool signalled = false;
    bool second_sent = second_signal == 0;
    std::chrono::steady_clock::time_point signalled_at{};
    bool out_open = true;
    bool err_open = true;
    const auto begun = std::chrono::steady_clock::now();
    bool overran = false;
    while (out_open || err_open) {
        pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
        fds[0].fd = out_open ? out_pipe[0] : -1;
        fds[1].fd = err_open ? err_pipe[0] : -1;
        poll(fds, 3, POLL_MS);
        if (!overran && std::chrono::steady_clock::now() - begun > RUN_LIMIT) {
            // A run that goes on for ever (a fault that never touches the
            // link) is one failure here, not a test that hangs.
            overran = true;
            ADD_FAILURE() << binary << " had not ended after " << RUN_LIMIT.count() << " s: killed";
            kill(child, SIGKILL);
        }
        if (fds[0].revents != 0) {
            out_open = drain(out_pipe[0], &result.out);
            if (out_open && close_output_after != 0 && result.out.size() >= close_output_after) {
                close(out_pipe[0]);
                out_pipe[0] = -1;
                out_open = false;
            }
        }
        if (fds[1].revents != 0) err_open = drain(err_pipe[0], &result.err);
        if (in_fd >= 0 && fds[2].revents != 0) {
            const ssize_t put = write(in_fd, input.data() + sent, input.size() - sent);
            if (put > 0) sent += static_cast<std::size_t>(put);
            if (put <= 0 || sent == input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
        if ((signal_number != 0 || meanwhile) && !signalled && result.out.size() >= after_bytes) {
            signalled = true;
            if (meanwhile) meanwhile();
            if (signal_number != 0) kill(child, signal_number);
            signalled_at = std::chrono::steady_clock::now();
        }
        if (signalled && !second_sent && std::chrono::steady_clock::now() - signalled_at >= second_after) {
            second_sent = true;
            kill(child, second_signal);
        }
    }
    if (in_fd >= 0) close(in_fd);
    if (out_pipe[0] >= 0) close(out_pipe[0]);
    close(err_pipe[0]);
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
#ifdef QOR_PS3_FAKE_BINARY
    // The line that names the adaptor at the start, as the serial fakes
    // drop it: the rest of standard error is the simulated card's.
    const std::size_t start_line = result.err.find("WAIT and ACK do not apply");
    if (binary == QOR_PS3_FAKE_BINARY && start_line != std::string::npos &&
        std::getenv("QOR_FAKE_KEEP_START") == nullptr && env.count("QOR_FAKE_KEEP_START") == 0) {
        const std::size_t begin = result.err.rfind('\n', start_line);
        const std::size_t end = result.err.find('\n', start_line);
        result.err.erase(begin == std::string::npos ? 0 : begin + 1,
                         end - (begin == std::string::npos ? 0 : begin + 1) + 1);
    }
#endif
    result.killed = WIFSIGNALED(wait_status);
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    return result;
}
