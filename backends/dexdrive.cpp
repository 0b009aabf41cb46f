// The DexDrive (QOR_LINK=dexdrive:PORT): 38400 8N1, half duplex; every
// packet both ways begins "IAI" and an opcode. Its firmware runs each card
// command; one attempt is one of its commands:
//   read:  IAI 02 LSB MSB (low byte first)            -> IAI 41, 128 data, XOR
//   write: IAI 04 MSB LSB rev(MSB) rev(LSB) data XOR  -> IAI 28 done, 29 same data
// The host checks every answer: the read's XOR of the data and the address
// bytes, and the answer codes (22 no card, 21 bad numbers or checksum, 20
// not initialised, after which the drive is initialised again). The start
// initialises the drive (INIT, then MAGIC, whose error answer the PSX model
// gives and hosts ignore), waking one that says nothing with "XXXXX", and
// keeps DTR high: it powers the drive. An answer is found by its "IAI"
// prefix, whatever stray bytes come before it; after an attempt that did
// not end cleanly nothing is sent until the line has been quiet longer
// than an answer takes, so that a late answer is never taken for the next
// command's. A drive out of step is said to be so, never taken for one
// that went away.
#include <algorithm>
#include <cstdio>
#include <string>

#include "backends/pause_linux.h"
#include "backends/serial.h"
#include "backends/table.h"
#include "base/run.h"
#include "link/frame.h"

namespace {

constexpr std::uint8_t MARK[3] = {'I', 'A', 'I'};
constexpr std::uint8_t OP_INIT = 0x00;
constexpr std::uint8_t OP_STATUS = 0x01;
constexpr std::uint8_t OP_READ = 0x02;
constexpr std::uint8_t OP_WRITE = 0x04;
constexpr std::uint8_t OP_MAGIC = 0x27;
constexpr std::uint8_t ANSWER_NOT_INITIALISED = 0x20;
constexpr std::uint8_t ANSWER_BAD = 0x21;
constexpr std::uint8_t ANSWER_NO_CARD = 0x22;
constexpr std::uint8_t ANSWER_CARD = 0x23;
constexpr std::uint8_t ANSWER_ID = 0x40;
constexpr std::uint8_t ANSWER_DATA = 0x41;
constexpr std::uint8_t ANSWER_DONE = 0x28;
constexpr std::uint8_t ANSWER_SAME = 0x29;
constexpr std::size_t INIT_ARGUMENT = 17;
constexpr std::size_t HEAD = 4;  // "IAI" and the opcode
constexpr unsigned BAUD = 38400;
constexpr int TIMEOUT_MS = 500;  // a command costs some 10 ms in the drive, and 133 bytes at 38400 35 ms
constexpr int WAKE_TIMEOUT_MS = 300;
constexpr int WAKE_TRIES = 10;
constexpr std::size_t LONGEST_ANSWER = HEAD + FRAME_BYTES + 1;
constexpr int QUIET_MARGIN_MS = 20;  // an answer's bytes, once they come, follow within their time and this
constexpr std::size_t MOST_STRAY_BYTES = 2 * LONGEST_ANSWER;  // before an answer's prefix

struct Drive {
    SerialPort port;
    std::uint8_t firmware = 0;
    SerialStep step{serial_line_ms(BAUD, LONGEST_ANSWER), TIMEOUT_MS};  // the stream in step with the commands
};

std::string label(Drive& drive) { return "dexdrive " + drive.port.name; }

[[noreturn]] void gone(Drive& drive) {
    const std::string line = "qor: " + label(drive) + ": the drive went away (" + serial_reason(drive.port) + ")";
    run_link_lost(line.c_str());
}

int quiet_ms(const Drive& drive) { return serial_quiet_ms(drive.step); }

// Nothing is sent while the line is out of step. False where it did not
// come back in step (a flood); the port's going away ends the run.
bool in_step(Drive& drive) {
    const SerialResult r = serial_in_step(&drive.port, &drive.step);
    if (r == SERIAL_GONE) gone(drive);
    return r == SERIAL_OK;
}

[[noreturn]] void refuse(Drive& drive, const std::string& why) {
    serial_close(&drive.port);
    backend_refuse(label(drive), why);
}

void release(void* state) { serial_close(&static_cast<Drive*>(state)->port); }

std::uint8_t reversed(std::uint8_t b) {
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = static_cast<std::uint8_t>(r | (((b >> i) & 1U) << (7 - i)));
    return r;
}

SerialResult send(Drive& drive, std::uint8_t op, const std::uint8_t* argument, std::size_t length) {
    std::uint8_t packet[HEAD + 140];
    std::copy(MARK, MARK + 3, packet);
    packet[3] = op;
    std::copy(argument, argument + length, packet + HEAD);
    return serial_write(&drive.port, packet, HEAD + length);
}

// The next answer's head: its opcode, or -1 for none, -3 for bytes with
// no answer's prefix among them (or -2: gone). The answer is found by its
// prefix: stray bytes before it are passed over.
constexpr int HEAD_NONE = -1;
constexpr int HEAD_GONE = -2;
constexpr int HEAD_NOISE = -3;
int answer_head(Drive& drive, int timeout_ms) {
    std::uint8_t b = 0;
    std::size_t matched = 0;
    for (std::size_t skipped = 0; skipped <= MOST_STRAY_BYTES + HEAD;) {
        // Once bytes come, an answer's follow within its time on the line.
        const int wait = skipped + matched == 0 ? timeout_ms : serial_line_ms(BAUD, LONGEST_ANSWER) + QUIET_MARGIN_MS;
        const SerialResult r = serial_read(&drive.port, &b, 1, wait);
        if (r == SERIAL_GONE) return HEAD_GONE;
        if (r != SERIAL_OK) return skipped + matched == 0 ? HEAD_NONE : HEAD_NOISE;
        if (matched == HEAD - 1) return b;
        if (b == MARK[matched]) {
            ++matched;
        } else {
            skipped += matched + 1;
            matched = b == MARK[0] ? 1 : 0;
        }
    }
    return HEAD_NOISE;
}

// INIT and MAGIC; false where the drive does not answer as a PSX DexDrive.
bool initialise(Drive& drive, std::string* why) {
    const std::uint8_t zeros[INIT_ARGUMENT] = {};
    if (serial_settle(&drive.port, quiet_ms(drive), TIMEOUT_MS) == SERIAL_GONE) return false;
    if (send(drive, OP_INIT, zeros, sizeof zeros) != SERIAL_OK) return false;
    const int op = answer_head(drive, TIMEOUT_MS);
    std::uint8_t id[5] = {};
    if (op != ANSWER_ID || serial_read(&drive.port, id, sizeof id, TIMEOUT_MS) != SERIAL_OK || id[1] != 'P' ||
        id[2] != 'S' || id[3] != 'X') {
        *why = op < 0 ? "no answer to INIT" : "does not answer INIT as a PSX DexDrive";
        return false;
    }
    drive.firmware = id[4];
    send(drive, OP_MAGIC, nullptr, 0);
    answer_head(drive, TIMEOUT_MS);  // the PSX model's error answer, ignored as every host does
    return true;
}

void start(void* state, const char* argument) {
    Drive& drive = *static_cast<Drive*>(state);
    drive = Drive{};
    const std::string port = argument;
    if (port.empty()) backend_refuse("dexdrive", "needs its port: QOR_LINK=dexdrive:/dev/ttyUSB0");
    std::string error;
    if (!serial_open(&drive.port, port, BAUD, &error)) backend_refuse("dexdrive " + port, error);
    serial_modem_lines(&drive.port, true, true);  // DTR powers the drive
    // INIT at once; a drive that says nothing is woken ("XXXXX", whatever
    // it answers) and asked again, for a few seconds at most.
    bool ready = false;
    for (int i = 0; i < WAKE_TRIES && !ready; ++i) {
        ready = initialise(drive, &error);
        if (ready) break;
        const std::uint8_t wake[5] = {'X', 'X', 'X', 'X', 'X'};
        if (serial_write(&drive.port, wake, sizeof wake) == SERIAL_GONE) refuse(drive, serial_reason(drive.port));
        if (answer_head(drive, WAKE_TIMEOUT_MS) == -2) refuse(drive, serial_reason(drive.port));
    }
    if (!ready) refuse(drive, error == "no answer to INIT" ? "no answer: no DexDrive there, or not powered" : error);
    send(drive, OP_STATUS, nullptr, 0);
    const int status = answer_head(drive, TIMEOUT_MS);
    if (status == ANSWER_CARD) {
        std::uint8_t s = 0;
        serial_read(&drive.port, &s, 1, TIMEOUT_MS);
    }
    run_register(release, &drive);
    pause_setup();
    std::fprintf(stderr,
                 "qor: %s: DexDrive PSX, firmware %u%s; WAIT and ACK do not apply (the drive clocks the card)\n",
                 label(drive).c_str(), drive.firmware, status == ANSWER_NO_CARD ? ", no card in it yet" : "");
}

// An answer that is no answer: the drive forgot its INIT (a reset) and is
// initialised again, or it said nothing, or something else, and the line
// is brought back in step before the next command.
AttemptResult unclear(Drive& drive, int op) {
    std::string why;
    if (op == HEAD_GONE) gone(drive);
    serial_out_of_step(&drive.step, op == HEAD_NONE);  // after a time-out, its answer may still come
    if (op == ANSWER_NOT_INITIALISED && in_step(drive) && initialise(drive, &why)) drive.step.unsettled = false;
    return ATTEMPT_NO_ANSWER;
}

Attempt read(void* state, FrameAddress address, std::uint8_t* frame) {
    Drive& drive = *static_cast<Drive*>(state);
    if (!in_step(drive)) return ATTEMPT_NO_ANSWER;
    const std::uint8_t low = static_cast<std::uint8_t>(address & 0xFF);
    const std::uint8_t high = static_cast<std::uint8_t>(address >> 8);
    const std::uint8_t argument[2] = {low, high};
    const SerialResult sent = send(drive, OP_READ, argument, sizeof argument);
    if (sent == SERIAL_GONE) gone(drive);
    if (sent != SERIAL_OK) return unclear(drive, -1);  // the drive took no command: out of step, not gone
    const int op = answer_head(drive, TIMEOUT_MS);
    if (op == ANSWER_NO_CARD) return ATTEMPT_NO_CARD;
    if (op != ANSWER_DATA) return unclear(drive, op);
    std::uint8_t rest[FRAME_BYTES + 1];
    const SerialResult r = serial_read(&drive.port, rest, sizeof rest, TIMEOUT_MS);
    if (r == SERIAL_GONE) gone(drive);
    if (r != SERIAL_OK) return unclear(drive, -1);
    std::copy(rest, rest + FRAME_BYTES, frame);
    if (serial_pending(&drive.port)) return unclear(drive, 0);  // more than one answer: not this one's
    // The drive's XOR covers the data and the two address bytes.
    return check_read(high, low, frame, rest[FRAME_BYTES], MC_GOOD);
}

Attempt write(void* state, FrameAddress address, const std::uint8_t* frame) {
    Drive& drive = *static_cast<Drive*>(state);
    if (!in_step(drive)) return ATTEMPT_NO_ANSWER;
    std::uint8_t argument[FRAME_BYTES + 5];
    argument[0] = static_cast<std::uint8_t>(address >> 8);
    argument[1] = static_cast<std::uint8_t>(address & 0xFF);
    argument[2] = reversed(argument[0]);
    argument[3] = reversed(argument[1]);
    std::copy(frame, frame + FRAME_BYTES, argument + 4);
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < FRAME_BYTES + 4; ++i) sum ^= argument[i];
    argument[FRAME_BYTES + 4] = sum;
    card_may_store();
    const SerialResult sent = send(drive, OP_WRITE, argument, sizeof argument);
    if (sent == SERIAL_GONE) gone(drive);
    if (sent != SERIAL_OK) return unclear(drive, -1);
    const int op = answer_head(drive, TIMEOUT_MS);
    if (op >= 0 && serial_pending(&drive.port)) return unclear(drive, 0);  // an answer too many: this one may be stale
    switch (op) {
        case ANSWER_DONE:
        case ANSWER_SAME: return ATTEMPT_GOOD;
        case ANSWER_NO_CARD: return ATTEMPT_NO_CARD;
        case ANSWER_BAD: return ATTEMPT_BAD_CHECKSUM;
        case ANSWER_NOT_INITIALISED: unclear(drive, op); return ATTEMPT_BAD_SECTOR;  // not done: it was not listening
        default: return unclear(drive, op);
    }
}

Drive drive;

}  // namespace

const Backend BACKEND_DEXDRIVE = {
    "dexdrive", "the DexDrive on a serial port (dexdrive:PORT)", false, &drive, start, read, write, pause_after_frame,
    nullptr};
