// Timing harness for the serial back ends' own cost per frame: each back
// end reads and writes a whole card (1,024 frames each way) over a
// pseudo-terminal pair, against a responder thread that answers every
// command at once with a fixed frame. What a frame takes here is the
// host's own work and the pseudo-terminal's, with no adaptor time in it;
// the adaptors' own time per frame (about 11.5 ms for a read at 115200 on
// the Arduino reader) is what it compares with. Best of five rounds.
// Run: BUILD/bench/qor_serial_bench
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "backends/table.h"
#include "link/frame.h"
#include "link/session.h"

#include "bench/read_exact.h"

namespace {

constexpr unsigned ROUNDS = 5;
constexpr unsigned FRAMES = 1024;

void send(int fd, const std::vector<std::uint8_t>& bytes) { (void)!write(fd, bytes.data(), bytes.size()); }

// The Arduino reader's commands, answered at once: a frame of zeros, whose
// checksum is MSB ^ LSB.
void reader_responder(int fd) {
    std::uint8_t c = 0;
    while (read_exact(fd, &c, 1)) {
        if (c == 0xA0) send(fd, {'M', 'C', 'D', 'I', 'N', 'O'});
        if (c == 0xA1) send(fd, {0x09});
        if (c == 0xA2) {
            std::uint8_t a[2];
            if (!read_exact(fd, a, 2)) return;
            std::vector<std::uint8_t> answer(130, 0);
            answer[128] = a[0] ^ a[1];
            answer[129] = 0x47;
            send(fd, answer);
        }
        if (c == 0xA3) {
            std::uint8_t rest[131];
            if (!read_exact(fd, rest, sizeof rest)) return;
            send(fd, {0x47});
        }
    }
}

// The DexDrive's packets, answered at once.
void dexdrive_responder(int fd) {
    std::uint8_t head[4];
    while (read_exact(fd, head, 1)) {
        if (head[0] == 'X') {
            std::uint8_t scrap[4];
            read_exact(fd, scrap, 4);
            send(fd, {'I', 'A', 'I', 0x20});
            continue;
        }
        if (!read_exact(fd, head + 1, 3)) return;
        const std::uint8_t op = head[3];
        if (op == 0x00) {
            std::uint8_t argument[17];
            read_exact(fd, argument, sizeof argument);
            send(fd, {'I', 'A', 'I', 0x40, 0, 'P', 'S', 'X', 1});
        } else if (op == 0x27) {
            send(fd, {'I', 'A', 'I', 0x21});
        } else if (op == 0x01) {
            send(fd, {'I', 'A', 'I', 0x23, 0x10});
        } else if (op == 0x02) {
            std::uint8_t a[2];
            read_exact(fd, a, 2);
            std::vector<std::uint8_t> answer(133, 0);
            std::memcpy(answer.data(), "IAI\x41", 4);
            answer[132] = a[0] ^ a[1];
            send(fd, answer);
        } else if (op == 0x04) {
            std::uint8_t argument[133];
            read_exact(fd, argument, sizeof argument);
            send(fd, {'I', 'A', 'I', 0x28});
        }
    }
}

double per_frame_us(const Backend& backend, bool write) {
    std::uint8_t frame[128] = {};
    double best = 1e18;
    for (unsigned round = 0; round < ROUNDS; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (unsigned a = 0; a < FRAMES; ++a) {
            const auto address = static_cast<FrameAddress>(a);
            const AttemptResult r =
                (write ? backend_write(backend, address, frame) : backend_read(backend, address, frame)).result;
            if (r != ATTEMPT_GOOD) std::fprintf(stderr, "frame %u: attempt %d\n", a, r);
        }
        best =
            std::min(best, std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    return best / FRAMES;
}

void measure(const Backend& backend, void (*responder)(int), double adaptor_read_ms) {
    int master = -1;
    int slave = -1;
    char path[256];
    if (openpty(&master, &slave, path, nullptr, nullptr) != 0) return;
    std::thread answering(responder, master);
    answering.detach();
    static LinkSession session;  // the writes' ledger
    session.backend = &backend;
    link_use(&session);
    backend.start(backend.state, path);
    const double read_us = per_frame_us(backend, false);
    const double write_us = per_frame_us(backend, true);
    std::printf("%-12s read %7.1f us a frame (%.2f %% of the adaptor's %.1f ms), write %7.1f us a frame\n",
                backend.name, read_us, read_us / (adaptor_read_ms * 10.0), adaptor_read_ms, write_us);
}

}  // namespace

int main() {
    measure(BACKEND_MEMCARDUINO, reader_responder, 11.5);
    measure(BACKEND_DEXDRIVE, dexdrive_responder, 36.0);
    return 0;
}
