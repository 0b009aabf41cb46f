// Fuzz target: the serial back ends' answer readers (the Arduino reader's
// and PS1CardLink's protocol, on a pseudo-terminal as on a USB serial
// port) against a device whose answers the input scripts: each answer to a frame command
// comes whole, twice, cut short, late, split, after stray bytes, not at
// all, or as bytes of the input's own. Whatever the stream, every attempt
// ends within its time-outs, and a read that the back end calls good holds
// the frame the card has at that address, unless the input itself put
// bytes on the line that could pass for an answer. The back end is started
// once; its state goes on from input to input, as a long run's does.
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backends/table.h"
#include "link/backend.h"
#include "link/frame.h"
#include "link/session.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int ANSWER_MS = 10;  // the back end's time-out, given as ",timeout="
constexpr unsigned ATTEMPTS = 6;

std::uint8_t card_byte(unsigned address, unsigned i) { return static_cast<std::uint8_t>(address * 31 + i * 7); }

// The script of the current input, and whether it put free bytes on the line.
std::mutex lock;
std::condition_variable changed;
Bytes script;
std::size_t at = 0;
bool free_bytes = false;

std::uint8_t next() {
    std::lock_guard<std::mutex> guard(lock);
    return at < script.size() ? script[at++] : 0;
}

void send_all(int fd, const Bytes& b) {
    std::size_t done = 0;
    while (done < b.size()) {
        const ssize_t n = write(fd, b.data() + done, b.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

bool read_n(int fd, std::uint8_t* into, std::size_t n, int timeout_ms) {
    std::size_t done = 0;
    while (done < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return false;
        const ssize_t got = read(fd, into + done, n - done);
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The device: the id and version at the start, then each frame command's
// answer as the script says.
void serve(int fd) {
    Bytes previous;
    while (true) {
        std::uint8_t command = 0;
        if (!read_n(fd, &command, 1, -1)) return;
        if (command == 0xA0) {
            send_all(fd, {'P', 'S', '1', 'C', 'L', 'N', 'K'});
            continue;
        }
        if (command == 0xA1) {
            send_all(fd, {0x11});
            continue;
        }
        Bytes answer;
        if (command == 0xA2) {
            std::uint8_t a[2];
            if (!read_n(fd, a, 2, 50)) continue;
            const unsigned address = static_cast<unsigned>(a[0] << 8 | a[1]);
            std::uint8_t sum = a[0] ^ a[1];
            for (unsigned i = 0; i < FRAME_BYTES; ++i) {
                answer.push_back(card_byte(address, i));
                sum ^= answer.back();
            }
            answer.push_back(sum);
            answer.push_back(0x47);
        } else if (command == 0xA3) {
            std::uint8_t rest[131];
            if (!read_n(fd, rest, sizeof rest, 50)) continue;
            answer = {0x47};
        } else {
            send_all(fd, {0xE0});
            continue;
        }
        const std::uint8_t event = next();
        switch (event % 8) {
            case 1:
                send_all(fd, answer);
                send_all(fd, answer);
                break;                                                             // doubled
            case 2: send_all(fd, Bytes(answer.begin(), answer.end() - 1)); break;  // cut short
            case 3:
                pause_ms(ANSWER_MS + next() % 20);
                send_all(fd, answer);
                break;  // late
            case 4: {   // split
                send_all(fd, Bytes(answer.begin(), answer.begin() + static_cast<long>(answer.size() / 2)));
                pause_ms(next() % 30);
                send_all(fd, Bytes(answer.begin() + static_cast<long>(answer.size() / 2), answer.end()));
                break;
            }
            case 5: break;  // no answer
            case 6:
                send_all(fd, previous);
                send_all(fd, answer);
                break;  // a stale one first
            case 7: {   // the input's own bytes
                Bytes own(next() % 160);
                for (std::uint8_t& b : own) b = next();
                {
                    std::lock_guard<std::mutex> guard(lock);
                    free_bytes = true;
                }
                send_all(fd, own);
                break;
            }
            default: send_all(fd, answer); break;
        }
        previous = answer;
    }
}

void start_once() {
    static std::once_flag started;
    std::call_once(started, [] {
        // The device's end of the line, and the port the back end opens;
        // the port's end stays open here, so the device never reads a
        // hang-up before the back end has opened it.
        int device = -1;
        int port = -1;
        char path[128] = {};
        if (openpty(&device, &port, path, nullptr, nullptr) != 0) std::abort();
        std::thread(serve, device).detach();
        const std::string link = std::string(path) + ",timeout=" + std::to_string(ANSWER_MS);
        static LinkSession session;  // a write's ledger lives in it
        session.backend = &BACKEND_PS1CARDLINK;
        link_use(&session);
        BACKEND_PS1CARDLINK.start(BACKEND_PS1CARDLINK.state, link.c_str());
    });
}

}  // namespace

// No signal reaches a fuzz run, and its start never refuses.
void process_poll() {}
void backend_refuse(const std::string&, const std::string&) { std::abort(); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    start_once();
    {
        std::lock_guard<std::mutex> guard(lock);
        script.assign(data, data + size);
        at = 0;
        free_bytes = false;
    }
    for (unsigned i = 0; i < ATTEMPTS; ++i) {
        const unsigned address = (i < size ? data[i] : i) % CARD_FRAMES;
        std::uint8_t frame[FRAME_BYTES] = {};
        const auto begun = std::chrono::steady_clock::now();
        Attempt result = ATTEMPT_GOOD;
        if (i % 3 == 2) {
            result = backend_write(BACKEND_PS1CARDLINK, static_cast<FrameAddress>(address), frame);
        } else {
            result = backend_read(BACKEND_PS1CARDLINK, static_cast<FrameAddress>(address), frame);
        }
        // An attempt ends within its answer's time-out and one settling of
        // the line, however the bytes come.
        if (std::chrono::steady_clock::now() - begun > std::chrono::seconds(3)) std::abort();
        bool own = false;
        {
            std::lock_guard<std::mutex> guard(lock);
            own = free_bytes;
        }
        if (i % 3 != 2 && result.result == ATTEMPT_GOOD && !own) {
            for (unsigned k = 0; k < FRAME_BYTES; ++k) {
                if (frame[k] != card_byte(address, k)) std::abort();  // another command's answer passed for this one
            }
        }
    }
    return 0;
}
