// The Arduino-based card reader (QOR_LINK=memcarduino:PORT) and PS1CardLink
// on a real PlayStation (QOR_LINK=ps1cardlink:PORT or :tcp:HOST:PORT, with
// ",slot=2" for the console's second slot), which speak one command set.
// The firmware runs each card command; one attempt is one of its commands:
//   read:  0xA2 MSB LSB             -> 128 data, checksum, end byte
//   write: 0xA3 MSB LSB data[128] CHK -> end byte
// The host checks every answer itself: the read checksum (MSB ^ LSB ^ the
// data, as the card computed it) and the end byte. A write whose data the
// firmware did not get whole within its own time-out gets no answer: that
// attempt fails and is repeated, as a bit-level failure is. Options after
// the port: ",baud=38400" for older builds, ",timeout=MS" for an answer's
// time-out, ",idwait=MS" for how long a board may take to answer its id
// after the port opens (4 s by default). A board that resets when its port opens is waited for by
// asking its id until it answers, for a few seconds at most.
// A write's answer is one end byte that names no frame, so the stream is
// kept in step: after any attempt that did not end cleanly (no answer, a
// short or spoilt one, a byte nobody asked for), nothing is sent until the
// line has been quiet longer than an answer takes (as long as the time-out
// after a time-out: the answer may still be on its way), and what came
// meanwhile is dropped. A byte waiting before a command is sent, or right
// after its answer, says the stream was not in step: that attempt counts
// as failed. A whole answer with nothing after it is in step, good or
// spoilt, so a card that fails now and then costs no waiting. A TCP bridge is closed only once every answer is read.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "backends/pause_linux.h"
#include "backends/serial.h"
#include "backends/table.h"
#include "base/run.h"
#include "base/settings.h"
#include "link/frame.h"

namespace {

constexpr std::uint8_t CMD_ID = 0xA0;
constexpr std::uint8_t CMD_VERSION = 0xA1;
constexpr std::uint8_t CMD_READ = 0xA2;
constexpr std::uint8_t CMD_WRITE = 0xA3;
constexpr std::uint8_t CMD_SLOT = 0xA4;  // PS1CardLink only
constexpr std::uint8_t UNKNOWN_COMMAND = 0xE0;
constexpr unsigned DEFAULT_BAUD = 115200;
constexpr int DEFAULT_TIMEOUT_MS = 300;
constexpr int TCP_HELD_MS = 200;  // the longest delayed acknowledgement of common TCP stacks
constexpr int ID_TIMEOUT_MS = 250;
constexpr int ID_WAIT_MS = 4000;             // a board's reset after the port opens
constexpr std::uint8_t SLOT_VERSION = 0x11;  // PS1CardLink's first version with slots
constexpr std::size_t READ_ANSWER = FRAME_BYTES + 2;
constexpr std::size_t WRITE_COMMAND = FRAME_BYTES + 4;
constexpr int RELEASE_QUIET_MS = 50;
// The firmware waits this long after a command's first byte before it
// reads the rest (its delay(5)): no answer can come sooner than that and
// the answer's own bytes on the line.
constexpr int FIRMWARE_FIRST_WAIT_MS = 5;
// The Arduino reader's slowest answer to a frame: with no card, or a card
// that misses an acknowledge, its firmware waits out each byte (about 90 ms
// an answer on an Uno in the AVR simulator, 44 ms at a real card's SPI pace).
// A shorter time-out sees no card as no answer.
constexpr int FIRMWARE_SLOWEST_MS = 100;

struct Protocol {
    const char* name;
    const char* id;  // what the id command answers, no terminator
    bool slots;
    // The versions the firmware has had (major << 4 | minor): another
    // answer is a wrong one (a stray byte, a doubled id), not a new firmware.
    std::uint8_t least_version;
    std::uint8_t most_version;
};
constexpr Protocol MEMCARDUINO = {"memcarduino", "MCDINO", false, 0x01, 0x1F};
constexpr Protocol PS1CARDLINK = {"ps1cardlink", "PS1CLNK", true, 0x10, 0x2F};

// The reader in use: its port and what its start found out.
struct Reader {
    const Protocol* protocol = nullptr;
    SerialPort port;
    unsigned baud = DEFAULT_BAUD;
    unsigned slot = 0;  // 0: the firmware's own choice
    int timeout_ms = DEFAULT_TIMEOUT_MS;
    int id_wait_ms = ID_WAIT_MS;
    SerialStep step;  // the stream in step with the commands
};

int quiet_ms(const Reader& reader) { return serial_quiet_ms(reader.step); }

std::string label(Reader& reader) { return std::string(reader.protocol->name) + " " + reader.port.name; }

[[noreturn]] void gone(Reader& reader) {
    const std::string line = "qor: " + label(reader) + ": the adaptor went away (" + serial_reason(reader.port) + ")";
    run_link_lost(line.c_str());
}

bool choose_slot(Reader& reader) {
    if (reader.slot == 0) return true;
    const std::uint8_t command[2] = {CMD_SLOT, static_cast<std::uint8_t>(reader.slot - 1)};
    return serial_write(&reader.port, command, sizeof command) == SERIAL_OK;
}

// A bridge may close a connection left idle (while the user answers the
// prompts, say): one new connection is tried, and the attempt counts as
// failed. A serial port that closes has gone away.
AttemptResult lost(Reader& reader) {
    if (!reader.port.tcp) gone(reader);
    serial_close(&reader.port);
    std::string error;
    const std::string name = reader.port.name;
    if (!serial_open(&reader.port, name, reader.baud, &error) || !choose_slot(reader)) gone(reader);
    reader.step.unsettled = false;  // a new connection holds no old answer
    return ATTEMPT_NO_ANSWER;
}

// A bridge closed with answers unread resets the connection and may drop
// what it had queued for the card: every answer is read first.
void release(void* state) {
    Reader& reader = *static_cast<Reader*>(state);
    if (reader.port.tcp && reader.port.fd >= 0) {
        (void)serial_settle(&reader.port, RELEASE_QUIET_MS, RELEASE_QUIET_MS * SERIAL_SETTLE_QUIETS);
    }
    serial_close(&reader.port);
}

// Before a command: the stream in step, or this attempt fails.
enum Ready { READY, NOT_IN_STEP, PORT_GONE };
Ready in_step(Reader& reader) {
    const SerialResult r = serial_in_step(&reader.port, &reader.step);
    return r == SERIAL_GONE ? PORT_GONE : r == SERIAL_OK ? READY : NOT_IN_STEP;
}

// An attempt that did not end cleanly.
AttemptResult out_of_step(Reader& reader, bool timed_out) {
    serial_out_of_step(&reader.step, timed_out);
    return ATTEMPT_NO_ANSWER;
}

// "PORT[,baud=N][,timeout=MS][,idwait=MS][,slot=N]"
void parse(Reader& reader, const std::string& argument, std::string* port, unsigned* baud, unsigned* slot) {
    // "tcp:HOST:PORT" holds colons of its own; the settings follow commas.
    const std::string what = std::string(reader.protocol->name);
    std::size_t comma = argument.find(',');
    *port = argument.substr(0, comma);
    if (port->empty()) backend_refuse(what, "needs its port: QOR_LINK=" + what + ":/dev/ttyACM0");
    if (comma == std::string::npos) return;
    for (const Setting& s : settings_of(argument.substr(comma + 1))) {
        unsigned long long n = 0;
        const bool number = decimal_of(s.value, ~0ULL, &n);
        if (s.key == "baud" && number && (n == 115200 || n == 38400)) {
            *baud = static_cast<unsigned>(n);
        } else if (s.key == "timeout" && number && n >= 10 && n <= 10000) {
            reader.timeout_ms = static_cast<int>(n);
        } else if (s.key == "idwait" && number && n >= ID_TIMEOUT_MS && n <= 60000) {
            reader.id_wait_ms = static_cast<int>(n);
        } else if (s.key == "slot" && reader.protocol->slots && number && (n == 1 || n == 2)) {
            *slot = static_cast<unsigned>(n);
        } else {
            backend_refuse(what + " " + *port, "unknown setting '" + s.item +
                                                   "' (baud=115200 or 38400, timeout=MS, idwait=MS" +
                                                   (reader.protocol->slots ? ", slot=1 or 2)" : ")"));
        }
    }
}

[[noreturn]] void refuse(Reader& reader, const std::string& why) {
    serial_close(&reader.port);
    backend_refuse(label(reader), why);
}

// Asks the id until the board answers it; a board that resets on open
// answers only once it has started. What an earlier run or the board's
// start left on the line is dropped first; an answer followed by more
// bytes than the id is no answer.
void await_id(Reader& reader) {
    const std::string id = reader.protocol->id;
    std::string last;
    for (int waited = 0; waited < reader.id_wait_ms; waited += ID_TIMEOUT_MS) {
        if (serial_settle(&reader.port, quiet_ms(reader), ID_TIMEOUT_MS) == SERIAL_GONE)
            refuse(reader, serial_reason(reader.port));
        if (serial_write(&reader.port, &CMD_ID, 1) == SERIAL_GONE) refuse(reader, serial_reason(reader.port));
        std::uint8_t answer[8] = {};
        std::size_t got = 0;
        const SerialResult r = serial_read(&reader.port, answer, id.size(), ID_TIMEOUT_MS, &got);
        if (r == SERIAL_GONE) refuse(reader, serial_reason(reader.port));
        last.assign(reinterpret_cast<const char*>(answer), got);
        if (r == SERIAL_OK && last == id && serial_settle(&reader.port, quiet_ms(reader), ID_TIMEOUT_MS) == SERIAL_OK &&
            !serial_pending(&reader.port)) {
            return;
        }
        if (got == 1 && answer[0] == UNKNOWN_COMMAND)
            refuse(reader, "its firmware does not know the id command (0xE0)");
    }
    if (last.empty() && reader.baud != DEFAULT_BAUD) {
        refuse(reader, "no answer to the id command at " + std::to_string(reader.baud) +
                           " baud: the firmware of today answers at 115200 only (without ,baud=" +
                           std::to_string(reader.baud) + "); its older builds took 38400");
    }
    if (last.empty())
        refuse(reader, "no answer to the id command: no " + std::string(reader.protocol->name) + " there");
    std::string shown;
    for (const char c : last) shown += c >= 0x20 && c < 0x7F ? c : '?';
    if (last == id) refuse(reader, "answers " + id + " and more to the id command: a noisy line, or another device");
    refuse(reader, "answers '" + shown + "' to the id command, not " + id + ": another device");
}

std::uint8_t ask_version(Reader& reader) {
    if (serial_write(&reader.port, &CMD_VERSION, 1) == SERIAL_GONE) refuse(reader, serial_reason(reader.port));
    std::uint8_t version = 0;
    if (serial_read(&reader.port, &version, 1, reader.timeout_ms) != SERIAL_OK || version == UNKNOWN_COMMAND) {
        refuse(reader, "its firmware is too old: it does not tell its version");
    }
    const SerialResult after = serial_settle(&reader.port, quiet_ms(reader), reader.timeout_ms);
    char shown[8];
    std::snprintf(shown, sizeof shown, "0x%02X", version);
    if (after != SERIAL_OK) refuse(reader, "answers more than its version: a noisy line, or another device");
    if (version < reader.protocol->least_version || version > reader.protocol->most_version) {
        refuse(reader, std::string("answers the version ") + shown +
                           ", which its firmware has never had: a noisy line, or another device");
    }
    return version;
}

void start(Reader& reader, const Protocol& protocol, const char* argument) {
    reader = Reader{};
    reader.protocol = &protocol;
    std::string port;
    parse(reader, argument, &port, &reader.baud, &reader.slot);
    reader.step.answer_ms = serial_line_ms(reader.baud, READ_ANSWER + 3);
    reader.step.timeout_ms = reader.timeout_ms;
    const unsigned slot = reader.slot;
    // On the Arduino reader, a time-out shorter than an answer's own time
    // on the line never sees one; one shorter than its slowest answer
    // misses no card.
    const int fastest = FIRMWARE_FIRST_WAIT_MS + reader.step.answer_ms;
    if (&protocol == &MEMCARDUINO && reader.timeout_ms < fastest) {
        backend_refuse(std::string(protocol.name) + " " + port,
                       "timeout=" + std::to_string(reader.timeout_ms) + " can never work: a frame's answer takes " +
                           std::to_string(fastest) + " ms on the line at " + std::to_string(reader.baud) +
                           " baud (the default, " + std::to_string(DEFAULT_TIMEOUT_MS) + ", is safe)");
    }
    if (&protocol == &MEMCARDUINO && reader.timeout_ms < FIRMWARE_SLOWEST_MS) {
        std::fprintf(stderr,
                     "qor: %s %s: timeout=%d is shorter than the reader's slowest answer (about %d ms with no card "
                     "or a missed acknowledge): no card will look like no answer, and slow frames are tried again\n",
                     protocol.name, port.c_str(), reader.timeout_ms, FIRMWARE_SLOWEST_MS);
    }
    std::string error;
    if (!serial_open(&reader.port, port, reader.baud, &error)) {
        backend_refuse(std::string(protocol.name) + " " + port, error);
    }
    serial_modem_lines(&reader.port, true, true);  // native-USB boards answer only with DTR set
    await_id(reader);
    const std::uint8_t version = ask_version(reader);
    if (slot != 0 && version < SLOT_VERSION) refuse(reader, "its firmware is too old to choose a slot");
    if (!choose_slot(reader)) refuse(reader, serial_reason(reader.port));
    // Through a bridge, an answer's bytes that follow a stray burst may be
    // held back until the burst is acknowledged (a small segment behind a
    // delayed acknowledgement): after a glitch the line is in step only
    // once that time has passed too. The start's own answers come alone.
    if (reader.port.tcp) reader.step.answer_ms += TCP_HELD_MS;
    run_register(release, &reader);
    pause_setup();
    std::fprintf(stderr, "qor: %s: %s %u.%u%s; WAIT and ACK do not apply (the adaptor clocks the card)\n",
                 label(reader).c_str(), protocol.id, version >> 4, version & 0x0FU,
                 slot != 0 ? (slot == 1 ? ", slot 1" : ", slot 2") : "");
}

void start_memcarduino(void* state, const char* argument) {
    start(*static_cast<Reader*>(state), MEMCARDUINO, argument);
}
void start_ps1cardlink(void* state, const char* argument) {
    start(*static_cast<Reader*>(state), PS1CARDLINK, argument);
}

Attempt read(void* state, FrameAddress address, std::uint8_t* frame) {
    Reader& reader = *static_cast<Reader*>(state);
    const Ready ready = in_step(reader);
    if (ready == PORT_GONE) return lost(reader);
    if (ready == NOT_IN_STEP) return ATTEMPT_NO_ANSWER;
    const std::uint8_t high = static_cast<std::uint8_t>(address >> 8);
    const std::uint8_t low = static_cast<std::uint8_t>(address & 0xFF);
    const std::uint8_t command[3] = {CMD_READ, high, low};
    if (serial_write(&reader.port, command, sizeof command) == SERIAL_GONE) return lost(reader);
    std::uint8_t answer[READ_ANSWER];
    const SerialResult r = serial_read(&reader.port, answer, sizeof answer, reader.timeout_ms);
    if (r == SERIAL_GONE) return lost(reader);
    if (r == SERIAL_TIMEOUT) return out_of_step(reader, true);
    std::copy(answer, answer + FRAME_BYTES, frame);
    if (serial_pending(&reader.port)) return out_of_step(reader, false);  // more than one answer: not this one's
    if (no_card_answered(answer, sizeof answer)) return ATTEMPT_NO_CARD;  // the firmware's 0xFF for every byte
    // A whole answer with nothing after it is in step, spoilt or not (a
    // misplaced one shows by what follows it, before the next command).
    return check_read(high, low, frame, answer[FRAME_BYTES], answer[FRAME_BYTES + 1]);
}

Attempt write(void* state, FrameAddress address, const std::uint8_t* frame) {
    Reader& reader = *static_cast<Reader*>(state);
    const Ready ready = in_step(reader);
    if (ready == PORT_GONE) return lost(reader);
    if (ready == NOT_IN_STEP) return ATTEMPT_NO_ANSWER;
    std::uint8_t command[WRITE_COMMAND];
    command[0] = CMD_WRITE;
    command[1] = static_cast<std::uint8_t>(address >> 8);
    command[2] = static_cast<std::uint8_t>(address & 0xFF);
    std::copy(frame, frame + FRAME_BYTES, command + 3);
    command[FRAME_BYTES + 3] = transfer_checksum(address, frame);
    card_may_store();
    if (serial_write(&reader.port, command, sizeof command) == SERIAL_GONE) return lost(reader);
    std::uint8_t end = 0;
    const SerialResult r = serial_read(&reader.port, &end, 1, reader.timeout_ms);
    if (r == SERIAL_GONE) return lost(reader);
    if (r == SERIAL_TIMEOUT) return out_of_step(reader, true);
    if (serial_pending(&reader.port)) return out_of_step(reader, false);  // an answer too many: this one may be stale
    const AttemptResult result = check_write_end(end);
    if (result == ATTEMPT_NO_ANSWER) reader.step.unsettled = true;  // no end byte the card gives
    return result;
}

// Each its own, though one run starts one of them.
Reader memcarduino_reader;
Reader ps1cardlink_reader;

}  // namespace

const Backend BACKEND_MEMCARDUINO = {"memcarduino",
                                     "the Arduino-based card reader on a serial port (memcarduino:PORT)",
                                     false,
                                     &memcarduino_reader,
                                     start_memcarduino,
                                     read,
                                     write,
                                     pause_after_frame,
                                     nullptr};
const Backend BACKEND_PS1CARDLINK = {"ps1cardlink",
                                     "PS1CardLink on a PlayStation (ps1cardlink:PORT or :tcp:HOST:PORT, ,slot=2)",
                                     false,
                                     &ps1cardlink_reader,
                                     start_ps1cardlink,
                                     read,
                                     write,
                                     pause_after_frame,
                                     nullptr};
