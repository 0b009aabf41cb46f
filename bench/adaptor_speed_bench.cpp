// Timing harness for the verbs on an adaptor at its real speed: a
// responder on a pseudo-terminal answers the Arduino reader's commands as
// fast as 115200 baud carries them (each command's bytes and its answer's
// take their time on the line; the card's own time is left out), and the
// built qor runs a whole-card backup and restore through it at the verbs'
// defaults. It gives each run's time against the line's time alone, what
// reading each write back costs, and how many commands one late answer
// costs beyond the frames' own. Then, where the test tree built it, the
// reader's own firmware in the AVR simulator at real time: a backup's
// frames a second against the firmware's own time for a frame.
// Run: BUILD/bench/qor_adaptor_speed_bench
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifndef QOR_BINARY
#error "QOR_BINARY must name the built program"
#endif

#include "bench/read_exact.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned BAUD = 115200;
constexpr unsigned FRAMES = 1024;

std::atomic<unsigned> frame_commands{0};
std::atomic<unsigned> late_at{0};  // the frame command whose answer comes late, 0 for none

// What `bytes` take on the line at 115200, 10 bits a byte.
void line_time(std::size_t bytes) {
    std::this_thread::sleep_for(std::chrono::microseconds(bytes * 10 * 1000000 / BAUD));
}

void send(int fd, const std::vector<std::uint8_t>& bytes) {
    line_time(bytes.size());
    (void)!write(fd, bytes.data(), bytes.size());
}

std::vector<std::uint8_t> card(131072, 0);
std::string library;  // the runs' journals, in the bench's own folder

void responder(int fd) {
    std::uint8_t c = 0;
    while (read_exact(fd, &c, 1)) {
        if (c == 0xA0) send(fd, {'M', 'C', 'D', 'I', 'N', 'O'});
        if (c == 0xA1) send(fd, {0x09});
        if (c != 0xA2 && c != 0xA3) continue;
        const unsigned n = ++frame_commands;
        std::vector<std::uint8_t> answer;
        if (c == 0xA2) {
            std::uint8_t a[2];
            if (!read_exact(fd, a, 2)) return;
            line_time(3);
            const unsigned address = (a[0] << 8 | a[1]) % FRAMES;
            answer.assign(card.begin() + address * 128, card.begin() + address * 128 + 128);
            std::uint8_t sum = a[0] ^ a[1];
            for (const std::uint8_t b : answer) sum ^= b;
            answer.push_back(sum);
            answer.push_back(0x47);
        } else {
            std::uint8_t rest[131];
            if (!read_exact(fd, rest, sizeof rest)) return;
            line_time(132);
            std::memcpy(card.data() + ((rest[0] << 8 | rest[1]) % FRAMES) * 128, rest + 2, 128);
            answer = {0x47};
        }
        if (n == late_at) std::this_thread::sleep_for(std::chrono::milliseconds(400));
        send(fd, answer);
    }
}

double run(const std::string& port, const std::vector<std::string>& args) {
    std::system(("rm -rf " + library).c_str());  // no cut-off journal of an earlier run holds a verb back
    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        std::vector<std::string> all = {QOR_BINARY, "--link", "memcarduino:" + port, "--quiet", "--yes"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::freopen("/dev/null", "w", stderr);
        setenv("QOR_LIBRARY", library.c_str(), 1);
        execv(QOR_BINARY, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "qor ended with %d\n", status);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A whole-card backup through the reader's firmware at real time, against
// the firmware's own time for each frame read.
void through_firmware(const std::string& work) {
#if defined(QOR_READER_SIM) && defined(QOR_READER_ELF)
    const std::string port = work + "/ttyFW";
    const std::string said = work + "/firmware.err";
    std::FILE* image = std::fopen((work + "/fw.mcr").c_str(), "wb");
    std::fwrite(card.data(), 1, card.size(), image);
    std::fclose(image);
    int ready[2];
    if (pipe(ready) != 0) return;
    const pid_t sim = fork();
    if (sim == 0) {
        dup2(ready[1], 1);
        std::freopen(said.c_str(), "w", stderr);
        setenv("QOR_CARD", (work + "/fw.mcr").c_str(), 1);
        execl(QOR_READER_SIM, QOR_READER_SIM, QOR_READER_ELF, port.c_str(), "--speed", "1", nullptr);
        _exit(127);
    }
    close(ready[1]);
    std::string line;
    char c = 0;
    while (line.find("ready\n") == std::string::npos && read(ready[0], &c, 1) == 1) line += c;
    close(ready[0]);
    const double took = run(port, {"backup", work + "/through-firmware.mcr"});
    kill(sim, SIGTERM);
    waitpid(sim, nullptr, 0);
    double floor_ms = 0;
    if (std::FILE* f = std::fopen(said.c_str(), "r")) {
        unsigned reads = 0;
        while (std::fscanf(f, "firmware: %u frame reads, %lf ms each", &reads, &floor_ms) != 2 &&
               std::fgetc(f) != EOF) {
        }
        std::fclose(f);
    }
    const double frame_ms = took * 1000.0 / FRAMES;
    std::printf(
        "through the reader's own firmware (simulated Uno, real time): backup %.2f s, %.1f frames a second; "
        "%.2f ms a frame against the firmware's own %.2f ms: %.3f x\n",
        took, FRAMES / took, frame_ms, floor_ms, floor_ms > 0 ? frame_ms / floor_ms : 0.0);
#else
    (void)work;
    std::printf(
        "through the reader's own firmware: not built (the test tree builds it where gcc-avr, "
        "arduino-core-avr and libsimavr-dev are there)\n");
#endif
}

}  // namespace

int main() {
    for (std::size_t i = 0; i < card.size(); ++i) card[i] = static_cast<std::uint8_t>(i * 13);
    int master = -1;
    int slave = -1;
    char path[256];
    if (openpty(&master, &slave, path, nullptr, nullptr) != 0) return 1;
    std::thread(responder, master).detach();
    // The line's time as this responder spends it (its pauses overshoot a
    // little, as a real line's bytes do not): the link time alone.
    const auto link_alone = [](std::size_t out, std::size_t in) {
        const Clock::time_point start = Clock::now();
        for (unsigned f = 0; f < FRAMES; ++f) {
            line_time(out);
            line_time(in);
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    const double read_line = link_alone(3, 130);
    const double write_line = link_alone(132, 1);
    char dir[] = "/tmp/qor-speed-XXXXXX";
    const std::string work = mkdtemp(dir);
    const std::string backup = work + "/card.mcr";
    library = work + "/library";

    frame_commands = 0;
    const double backed_up = run(path, {"backup", backup});
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("(115200 baud: %.2f s of bytes each way for a whole card)\n", FRAMES * 133 * 10.0 / BAUD);
    std::printf("backup of a whole card:   %.2f s; the link alone %.2f s: %.3f x (%u frame commands)\n", backed_up,
                read_line, backed_up / read_line, frame_commands.load());
    const unsigned clean = frame_commands;

    frame_commands = 0;
    const double unproved = run(path, {"restore", "--no-verify", "--no-journal", backup});
    std::printf("restore, --no-verify --no-journal: %.2f s; the link alone %.2f s: %.3f x\n", unproved, write_line,
                unproved / write_line);
    const double journaled = run(path, {"restore", "--no-verify", backup});
    std::printf(
        "restore, --no-verify, journaled (the default): %.2f s: %.3f x; the card's old frames read alone "
        "%.2f s\n",
        journaled, journaled / unproved, read_line);
    const double proved = run(path, {"restore", "--no-journal", backup});
    std::printf("restore, each write read back (the default), --no-journal: %.2f s: %.2f x the unproved restore\n",
                proved, proved / unproved);

    // A three-block save onto a formatted card, with and without its journal.
    std::fill(card.begin(), card.end(), 0);
    for (unsigned b = 1; b < 16; ++b) {
        card[b * 128] = 0xA0;
        card[b * 128 + 8] = 0xFF;
        card[b * 128 + 9] = 0xFF;
        card[b * 128 + 127] = 0xA0;
    }
    std::vector<std::uint8_t> save(128 + 3 * 8192, 0);
    save[0] = 0x51;
    save[5] = 0x60;  // 3 x 8192 bytes
    save[8] = 0x01;
    std::memcpy(save.data() + 10, "BESLES-01234BENCH", 17);
    for (int i = 0; i < 127; ++i) save[127] ^= save[i];
    const std::string mcs = work + "/save.mcs";
    FILE* f = std::fopen(mcs.c_str(), "wb");
    std::fwrite(save.data(), 1, save.size(), f);
    std::fclose(f);
    const double bare = run(path, {"import", "--no-verify", "--no-journal", mcs});
    const double with = run(path, {"import", "--no-verify", mcs});  // over the save it put there: the same work
    std::printf("import of a 3-block save, --no-verify: %.2f s without the journal, %.2f s with it (%.2f s more)\n",
                bare, with, with - bare);
    std::remove(mcs.c_str());

    frame_commands = 0;
    late_at = 500;
    run(path, {"backup", backup});
    std::printf("one late answer (400 ms) in a backup: %u extra frame commands\n", frame_commands.load() - clean);
    std::remove(backup.c_str());
    through_firmware(work);
    std::system(("rm -rf " + work).c_str());
    return 0;
}
