// The program through a fake adaptor: this process starts the simulated
// card from the environment (QOR_CARD, QOR_SIM_FAULTS, QOR_SIM_TRACE), makes
// a pseudo-terminal pair (or, for "ps1cardlink:tcp", a loopback TCP
// listener), runs the built qor with QOR_LINK naming its other end, and
// serves the adaptor's firmware there until qor ends; then it ends with
// qor's status. Signals are handed on to qor. QOR_LINK says which adaptor:
// "memcarduino", "ps1cardlink", "ps1cardlink:tcp", "dexdrive", each
// optionally followed by ",SETTINGS" for qor. The one line with which qor
// names the adaptor at its start is not passed on, so that a run's
// standard error is the same as on the simulated card (QOR_FAKE_KEEP_START=1
// keeps it).
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sim/start.h"
#include "tests/adaptors/fake_firmware.h"

#ifndef QOR_BINARY
#error "QOR_BINARY must name the built program"
#endif

namespace {

volatile pid_t child = 0;

void hand_on(int signal_number) {
    if (child > 0) kill(child, signal_number);
}

// The simulated card's kill_after cuts qor off, not the adaptor.
void kill_qor() {
    if (child > 0) kill(child, SIGKILL);
}

// Passes qor's standard error on, without the adaptor's start line.
void pass_errors(int from) {
    const char* keep = std::getenv("QOR_FAKE_KEEP_START");
    bool first_line = keep == nullptr || *keep != '1';
    std::string line;
    char buffer[512];
    while (true) {
        const ssize_t n = read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            line += buffer[i];
            if (buffer[i] != '\n') continue;
            const bool start_line = first_line && line.find("WAIT and ACK do not apply") != std::string::npos;
            if (!start_line) (void)!write(2, line.data(), line.size());
            first_line = first_line && !start_line && line.rfind("qor: ", 0) != 0;
            line.clear();
        }
    }
    if (!line.empty()) (void)!write(2, line.data(), line.size());
}

}  // namespace

int main(int argc, char** argv) {
    // Arguments other than a verb (--help, --version, a refused one) reach
    // no card. The verbs are the program's own (qor --complete).
    std::vector<std::string> verbs;
    if (FILE* listed = popen((std::string(QOR_BINARY) + " --complete").c_str(), "r")) {
        char line[64];
        while (std::fgets(line, sizeof line, listed) != nullptr) verbs.emplace_back(line, std::strcspn(line, "\n"));
        pclose(listed);
    }
    const auto verb = [&](const char* a) { return std::find(verbs.begin(), verbs.end(), a) != verbs.end(); };
    bool has_verb = false;
    bool has_help = false;
    for (int i = 1; i < argc; ++i) {
        has_verb = has_verb || verb(argv[i]);
        has_help = has_help || std::strcmp(argv[i], "--help") == 0;
    }
    if (argc > 1 && (!has_verb || has_help)) {
        argv[0] = const_cast<char*>(QOR_BINARY);
        execv(QOR_BINARY, argv);
        return 127;
    }
    const char* set = std::getenv("QOR_LINK");
    std::string link = set != nullptr ? set : "memcarduino";
    const std::size_t comma = link.find(',');
    const std::string settings = comma == std::string::npos ? "" : link.substr(comma);
    const std::string name = link.substr(0, comma);
    const bool tcp = name == "ps1cardlink:tcp";
    const FakeProtocol protocol = name.rfind("ps1cardlink", 0) == 0 ? FAKE_PS1CARDLINK
                                  : name == "dexdrive"              ? FAKE_DEXDRIVE
                                                                    : FAKE_MEMCARDUINO;
    const char* protocol_name = protocol == FAKE_PS1CARDLINK ? "ps1cardlink"
                                : protocol == FAKE_DEXDRIVE  ? "dexdrive"
                                                             : "memcarduino";
    sim_start_from_environment();
    sim_set_kill_action(kill_qor);

    int serve_fd = -1;
    int listener = -1;
    std::string port;
    if (tcp) {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 4) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::perror("qor fake adaptor: listen");
            return 70;
        }
        port = "tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    } else {
        int slave = -1;
        char path[256];
        if (openpty(&serve_fd, &slave, path, nullptr, nullptr) != 0) {
            std::perror("qor fake adaptor: openpty");
            return 70;
        }
        port = path;  // the slave stays open here, so the master never reads a hang-up before qor opens it
        // A name that stays from run to run, as /dev/serial/by-id gives a
        // real adaptor: beside the card image's folder (nothing new in it),
        // pointing at this run's port.
        const char* card = std::getenv("QOR_CARD");
        const std::string card_path = card != nullptr ? card : "card.mcr";
        const std::size_t slash = card_path.rfind('/');
        const std::string stable =
            (slash == std::string::npos ? std::string(".") : card_path.substr(0, slash)) + ".ttyQOR";
        unlink(stable.c_str());
        if (symlink(path, stable.c_str()) == 0) port = stable;
    }
    const std::string chosen = std::string(protocol_name) + ":" + port + settings;

    int errors[2];
    if (pipe(errors) != 0) return 70;
    struct sigaction action {};
    action.sa_handler = hand_on;
    sigemptyset(&action.sa_mask);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // qor ends with the fake it speaks to
        dup2(errors[1], 2);
        close(errors[0]);
        close(errors[1]);
        if (serve_fd >= 0) close(serve_fd);
        if (listener >= 0) close(listener);
        setenv("QOR_LINK", chosen.c_str(), 1);
        argv[0] = const_cast<char*>(QOR_BINARY);
        execv(QOR_BINARY, argv);
        _exit(127);
    }
    child = pid;
    close(errors[1]);
    std::thread errors_on(pass_errors, errors[0]);

    // Serve until qor ends; a TCP bridge takes each new connection.
    std::thread firmware([&] {
        if (!tcp) {
            fake_firmware_serve(protocol, serve_fd);
            close(serve_fd);  // a port that closes: qor reads a hang-up
            return;
        }
        // bridge_down: the bridge takes no connection after its first ends.
        const char* fake = std::getenv("QOR_FAKE_ADAPTOR");
        const bool down = fake != nullptr && (std::string(",") + fake + ",").find(",bridge_down,") != std::string::npos;
        while (true) {
            const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) return;
            if (down) close(listener);
            fake_firmware_serve(protocol, connection);
            close(connection);
            if (down) return;
        }
    });
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    errors_on.join();
    firmware.detach();  // blocked on a port nobody will write to again
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::fflush(stderr);
    _exit(code);
}
