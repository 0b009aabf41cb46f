// The adaptors' firmware, command by command, over the simulated card.
#include "tests/adaptors/fake_firmware.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "sim/faults.h"
#include "sim/image.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The fault switches of QOR_FAKE_ADAPTOR.
struct Switches {
    bool wrong_id = false;
    bool no_id = false;
    unsigned reset = 0;
    bool old = false;
    bool id_unknown = false;
    bool other_model = false;
    unsigned head = 0;
    unsigned slow_write = 0;
    unsigned close_after = 0;
    unsigned store_wrong = 0;
    unsigned wrong_byte = 5;  // the byte store_wrong spoils
    unsigned noise = 0;
    unsigned card_slot = 1;
    unsigned forget = 0;
    bool forget_writes = false;  // the DexDrive: uninitialised at every write
    unsigned stale_write = 0;    // this write's answer: a stale 0x47 before the card's refusal
    // What the line does to answers: the answer's number (from 1), or every K-th.
    enum Glitch { LATE, DUP, SPLIT, TRUNCATE, GARBAGE, STRAY, LIE, FLOOD, BAD_END, GLITCHES };
    // Zero means off in both arrays. Answers are counted from 1, so an `at` of 0 never matches,
    // and hits() tests `every` for 0 before it divides.
    unsigned at[GLITCHES] = {};
    unsigned every[GLITCHES] = {};
    unsigned late_ms = 400;
    unsigned seed = 1;
    bool noise_all = false;
    unsigned stale = 0;
    // With dup=7 and dup_every=150, answers 7, 150, 300 and so on are hit. The caller passes the
    // number, so asking changes nothing.
    bool hits(Glitch g, unsigned answer) const { return answer == at[g] || (every[g] != 0 && answer % every[g] == 0); }
};
constexpr const char* GLITCH_NAMES[Switches::GLITCHES] = {"late",  "dup", "split", "truncate", "garbage",
                                                          "stray", "lie", "flood", "bad_end"};

Switches read_switches() {
    Switches s;
    const char* text = std::getenv("QOR_FAKE_ADAPTOR");
    const std::string all = std::string(",") + (text != nullptr ? text : "") + ",";
    const auto number = [&](const char* key) -> unsigned {
        const std::string k = std::string(",") + key + "=";
        const std::size_t at = all.find(k);
        return at == std::string::npos ? 0
                                       : static_cast<unsigned>(std::strtoul(all.c_str() + at + k.size(), nullptr, 10));
    };
    s.wrong_id = all.find(",wrong_id,") != std::string::npos;
    s.no_id = all.find(",no_id,") != std::string::npos;
    s.old = all.find(",old,") != std::string::npos;
    s.id_unknown = all.find(",id_unknown,") != std::string::npos;
    s.other_model = all.find(",model=PS2,") != std::string::npos;
    s.head = number("head");
    s.reset = number("reset");
    s.slow_write = number("slow_write");
    s.close_after = number("close_after");
    s.store_wrong = number("store_wrong");
    if (all.find(",wrong_byte=") != std::string::npos) s.wrong_byte = number("wrong_byte") % 128;
    s.noise = number("noise");
    s.forget = number("forget");
    s.forget_writes = all.find(",forget_writes,") != std::string::npos;
    s.stale_write = number("stale_write");
    if (number("card_in_slot") == 2) s.card_slot = 2;
    for (unsigned g = 0; g < Switches::GLITCHES; ++g) {
        s.at[g] = number(GLITCH_NAMES[g]);
        s.every[g] = number((std::string(GLITCH_NAMES[g]) + "_every").c_str());
    }
    if (number("late_ms") != 0) s.late_ms = number("late_ms");
    if (number("glitch_seed") != 0) s.seed = number("glitch_seed");
    s.noise_all = all.find(",noise_all,") != std::string::npos;
    s.stale = number("stale");
    return s;
}

bool send_all(int fd, const Bytes& bytes);

// The line between the firmware and the host: each answer to a frame
// command goes through it, and it does to some what real links do.
struct Line {
    // A reference, so the switches must outlive the Line. fake_firmware_serve holds them for the
    // whole session.
    const Switches& s;
    int fd;
    unsigned answers = 0;
    std::uint32_t random;

    std::uint8_t next_random() {
        random = random * 1664525U + 1013904223U;
        return static_cast<std::uint8_t>(random >> 24);
    }
    Bytes noise(std::size_t n) {
        Bytes b(n);
        for (std::uint8_t& x : b) x = next_random();
        return b;
    }
    static void pause_ms(unsigned ms) {
        timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
        while (nanosleep(&t, &t) != 0 && errno == EINTR) {
        }
    }
    // False where the host has gone away.
    bool answer(const Bytes& bytes) {
        ++answers;
        if (s.noise_all) return send_all(fd, noise(bytes.size()));
        if (s.hits(Switches::FLOOD, answers)) {  // noise without a pause, until the host goes
            while (send_all(fd, noise(64))) {
            }
            return false;
        }
        if (s.hits(Switches::STRAY, answers) && !send_all(fd, noise(200))) return false;
        if (s.hits(Switches::GARBAGE, answers)) return send_all(fd, noise(bytes.size()));
        if (s.hits(Switches::TRUNCATE, answers)) return send_all(fd, Bytes(bytes.begin(), bytes.end() - 1));
        if (s.hits(Switches::LATE, answers)) pause_ms(s.late_ms);
        if (s.hits(Switches::BAD_END, answers) && bytes.size() > 1) {  // a read's end byte other than 0x47
            Bytes spoilt(bytes.begin(), bytes.end() - 1);
            spoilt.push_back(0x4E);
            return send_all(fd, spoilt);
        }
        if (s.hits(Switches::SPLIT, answers)) {
            const auto half = bytes.begin() + static_cast<long>(bytes.size() / 2);
            if (!send_all(fd, Bytes(bytes.begin(), half))) return false;
            pause_ms(s.late_ms);
            return send_all(fd, Bytes(half, bytes.end()));
        }
        if (!s.hits(Switches::DUP, answers)) return send_all(fd, bytes);
        Bytes twice = bytes;  // in one write, as a buffer on the line hands them on
        twice.insert(twice.end(), bytes.begin(), bytes.end());
        return send_all(fd, twice);
    }
    // Whether this write is answered good without reaching the card.
    bool lies() const { return s.hits(Switches::LIE, answers + 1); }
};

// Exactly `n` bytes within `timeout_ms`, or fewer; -1 where the stream ended.
int read_some(int fd, std::uint8_t* into, std::size_t n, int timeout_ms) {
    std::size_t done = 0;
    while (done < n) {
        pollfd p{fd, POLLIN, 0};
        // The time-out covers each wait for more bytes, not the whole read, and starts again after
        // every piece that arrives. A negative value waits without limit, which the serve loops
        // use between commands.
        const int ready = poll(&p, 1, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) break;
        const ssize_t got = read(fd, into + done, n - done);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // End of stream or a read error gives -1 even if some bytes had arrived, so callers
        // compare with the exact count they need.
        if (got <= 0) return -1;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<int>(done);
}

bool send_all(int fd, const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take only part of the bytes, so the rest is offered again from `done`.
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// One card command byte by byte, as the firmware clocks it; the card's
// answers, one for one. The firmware does not wait for acknowledges here:
// the answers alone tell the host what happened.
Bytes card_command(const Bytes& out, bool card_there) {
    Bytes answers;
    static const bool nocard = faults_in_force().nocard;
    faults_card_in_slot(card_there && !nocard);
    faults_begin();
    for (const std::uint8_t b : out) {
        // The answer is fetched before the byte is handed over, because both cross the link at the
        // same time: answers[i] can depend only on the bytes before out[i].
        answers.push_back(faults_answer());
        faults_take(b);
    }
    faults_end();
    return answers;
}

Bytes read_command(std::uint8_t high, std::uint8_t low) {
    // 10 bytes of command and address exchange, 128 of data, the checksum and the end byte. The
    // card's data therefore starts at answers[10], its checksum is at 138 and its end byte at 139.
    Bytes out(140, 0x00);
    out[0] = 0x81;
    out[1] = 'R';
    out[4] = high;
    out[5] = low;
    return out;
}

Bytes write_command(std::uint8_t high, std::uint8_t low, const std::uint8_t* data, std::uint8_t checksum) {
    // 6 bytes of header, data at 6 to 133, the checksum at 134, then three zero bytes that clock
    // out the card's closing answers, the last being its verdict. The checksum is the caller's and
    // is not recomputed, so a wrong one reaches the card as it is.
    Bytes out(138, 0x00);
    out[0] = 0x81;
    out[1] = 'W';
    out[4] = high;
    out[5] = low;
    std::copy(data, data + 128, out.begin() + 6);
    out[134] = checksum;
    return out;
}

// The Arduino reader and PS1CardLink.
void serve_reader(bool ps1cardlink, int fd, const Switches& s) {
    Line line{s, fd, 0, s.seed};
    if (s.stale != 0 && !send_all(fd, Bytes(s.stale, 0x47))) return;
    unsigned ids = 0;
    unsigned frames = 0;
    unsigned writes = 0;
    unsigned slot = 1;
    while (true) {
        std::uint8_t command = 0;
        if (read_some(fd, &command, 1, -1) != 1) return;
        if (command == 0xA0) {
            if (s.no_id || ++ids <= s.reset) continue;
            if (s.id_unknown) {
                if (!send_all(fd, {0xE0})) return;
                continue;
            }
            const std::string id = s.wrong_id ? "ABCDEF" : ps1cardlink ? "PS1CLNK" : "MCDINO";
            if (!send_all(fd, Bytes(id.begin(), id.end()))) return;
        } else if (command == 0xA1) {
            if (!send_all(fd, {s.old ? std::uint8_t{0xE0} : ps1cardlink ? std::uint8_t{0x11} : std::uint8_t{0x09}}))
                return;
        } else if (command == 0x54) {
            const std::string text = ps1cardlink ? "PS1CLNK 1.1\r\n" : "MCDINO 0.9\r\n";
            if (!send_all(fd, Bytes(text.begin(), text.end()))) return;
        } else if (command == 0xA4 && ps1cardlink) {
            std::uint8_t chosen = 0;
            if (read_some(fd, &chosen, 1, 50) != 1) continue;
            slot = chosen + 1U;
        } else if (command == 0xA2) {
            std::uint8_t address[2] = {0xFF, 0xFF};  // a missing byte reads as 0xFF
            read_some(fd, address, 2, 5);
            const Bytes answers = card_command(read_command(address[0], address[1]), slot == s.card_slot);
            if (!line.answer(Bytes(answers.begin() + 10, answers.end()))) return;
            if (s.close_after != 0 && ++frames >= s.close_after) return;
        } else if (command == 0xA3) {
            std::uint8_t rest[131];
            const int got = read_some(fd, rest, sizeof rest, 30);  // the firmware's own wait for the data
            ++writes;
            if (got < static_cast<int>(sizeof rest) || writes == s.slow_write) continue;  // no answer
            if (writes == s.noise) rest[10] ^= 0x04;
            std::uint8_t sum = rest[0] ^ rest[1];
            for (int i = 0; i < 128; ++i) sum ^= rest[2 + i];
            std::uint8_t end = 0x4E;
            if (writes == s.stale_write) {
                // The card refuses this write (a checksum spoilt on the way),
                // and a stale good answer comes before its refusal.
                const Bytes answers =
                    card_command(write_command(rest[0], rest[1], rest + 2, static_cast<std::uint8_t>(rest[130] ^ 0xFF)),
                                 slot == s.card_slot);
                if (!send_all(fd, {0x47, answers.back()})) return;
                continue;
            }
            if (line.lies()) {
                end = 0x47;  // said, never done
            } else if (!ps1cardlink || sum == rest[130]) {
                std::uint8_t data[128];
                std::memcpy(data, rest + 2, 128);
                std::uint8_t checksum = rest[130];
                if (writes == s.store_wrong) {  // the card gets another byte, with a checksum to match
                    data[s.wrong_byte] ^= 0x10;
                    checksum ^= 0x10;
                }
                const Bytes answers =
                    card_command(write_command(rest[0], rest[1], data, checksum), slot == s.card_slot);
                end = answers.back();
            }
            if (!line.answer({end})) return;
            if (s.close_after != 0 && ++frames >= s.close_after) return;
        } else {
            if (!send_all(fd, {0xE0})) return;
        }
    }
}

// Bit i moves to bit 7 - i, so 0x12 becomes 0x48. The DexDrive's write packets carry each address
// byte a second time in this form.
std::uint8_t reversed(std::uint8_t b) {
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = static_cast<std::uint8_t>(r | (((b >> i) & 1U) << (7 - i)));
    return r;
}

Bytes packet(std::uint8_t op, const Bytes& body = {}) {
    Bytes p(4 + body.size());
    p[0] = 'I';
    p[1] = 'A';
    p[2] = 'I';
    p[3] = op;
    for (std::size_t i = 0; i < body.size(); ++i) p[4 + i] = body[i];
    return p;
}

// The DexDrive: packets "IAI" and an opcode both ways.
void serve_dexdrive(int fd, const Switches& s) {
    Line line{s, fd, 0, s.seed};
    bool initialised = false;
    unsigned frames = 0;
    unsigned writes = 0;
    unsigned reads = 0;
    const bool card_there = !faults_in_force().nocard;
    while (true) {
        std::uint8_t head[4];
        const int got = read_some(fd, head, 1, -1);
        if (got != 1) return;
        if (head[0] != 'I') {
            // Wake-up noise: drop the burst; a drive not yet initialised says so.
            std::uint8_t scrap[64];
            read_some(fd, scrap, sizeof scrap, 20);
            if (!send_all(fd, packet(0x20))) return;
            continue;
        }
        if (read_some(fd, head + 1, 3, 50) != 3 || head[1] != 'A' || head[2] != 'I') continue;
        const std::uint8_t op = head[3];
        if (op == 0x00) {
            std::uint8_t argument[17];
            if (read_some(fd, argument, sizeof argument, 50) != 17) continue;
            initialised = true;
            const std::uint8_t model = s.other_model ? '2' : 'X';
            if (!send_all(fd, packet(0x40, {0x00, 'P', 'S', model, 0x01}))) return;
            continue;
        }
        if (op == 0x27) {
            if (!send_all(fd, packet(0x21))) return;
            continue;
        }
        if (op == 0x01) {
            if (!send_all(fd, card_there ? packet(0x23, {0x10}) : packet(0x22))) return;
            continue;
        }
        if (op != 0x02 && op != 0x04) continue;
        std::uint8_t argument[133];
        const std::size_t length = op == 0x02 ? 2 : 133;
        if (read_some(fd, argument, length, 100) != static_cast<int>(length)) continue;
        if (op == 0x04 && s.forget_writes) initialised = false;  // a reset before each write
        if (!initialised) {
            if (!send_all(fd, packet(0x20))) return;
            continue;
        }
        if (!card_there) {
            // The drive tries the card, which does not answer.
            card_command(op == 0x02 ? read_command(argument[1], argument[0]) : read_command(argument[0], argument[1]),
                         false);
            if (!send_all(fd, packet(0x22))) return;
            continue;
        }
        if (op == 0x02) {
            const Bytes answers = card_command(read_command(argument[1], argument[0]), true);
            Bytes body(answers.begin() + 10, answers.begin() + 139);  // data, then the card's checksum
            Bytes answer = packet(0x41, body);
            if (++reads == s.head) answer[2] = 'X';
            if (!line.answer(answer)) return;
        } else {
            std::uint8_t sum = 0;
            for (std::size_t i = 0; i < 132; ++i) sum ^= argument[i];
            const bool numbers = argument[2] == reversed(argument[0]) && argument[3] == reversed(argument[1]);
            if (line.lies()) {
                if (!line.answer(packet(0x28))) return;  // said, never done
            } else if (!numbers || sum != argument[132]) {
                if (!line.answer(packet(0x21))) return;
            } else if (std::memcmp(image_frame(static_cast<std::uint16_t>(argument[0] << 8 | argument[1])),
                                   argument + 4, 128) == 0) {
                if (!line.answer(packet(0x29))) return;  // the same data is there already
            } else {
                if (++writes == s.store_wrong) argument[4 + s.wrong_byte] ^= 0x10;  // the card gets another byte
                std::uint8_t checksum = argument[0] ^ argument[1];
                for (int i = 0; i < 128; ++i) checksum ^= argument[4 + i];
                const Bytes answers =
                    card_command(write_command(argument[0], argument[1], argument + 4, checksum), true);
                if (!line.answer(packet(answers.back() == 0x47 ? 0x28 : 0x21))) return;
            }
        }
        ++frames;
        if (s.close_after != 0 && frames >= s.close_after) return;
        if (s.forget != 0 && frames == s.forget) initialised = false;
    }
}

}  // namespace

void fake_firmware_serve(FakeProtocol protocol, int fd) {
    // Switches and counters start afresh with each call, so over TCP each new connection counts
    // its answers from 1 again. The descriptor is left open on return, and closing it is the
    // caller's task.
    const Switches s = read_switches();
    if (protocol == FAKE_DEXDRIVE) {
        serve_dexdrive(fd, s);
    } else {
        serve_reader(protocol == FAKE_PS1CARDLINK, fd, s);
    }
}
