// The back ends that reach a card, chosen at run time by QOR_LINK. Each is
// one entry of the table: its name, its start (which refuses with one line
// on standard error and EXIT_SETUP before anything is printed), one attempt
// at a frame read or write, and the pause after a frame, each handed the
// back end's own state. What must be released at the run's end its start
// registers with the run (base/run.h), with that state.
// The repetition, the pause after each frame, the status line and the
// write ledger stand above this, one piece for every back end (frame.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "base/shared.h"

// How one attempt ended, whatever carried it.
enum AttemptResult : std::uint8_t {
    ATTEMPT_GOOD,          // the card answered MC_GOOD and every check held
    ATTEMPT_BAD_CHECKSUM,  // a read whose checksum is wrong, a write the card refused for its checksum
    ATTEMPT_BAD_SECTOR,    // the card refused the address (or no card: every line reads 1)
    ATTEMPT_NO_ANSWER,     // no answer, or one that says nothing: a write may have been stored
    ATTEMPT_NO_CARD,       // nothing answered as a card does (every line read 1, or the adaptor said so)
};

// What one attempt's answer says: how the attempt ended, and whether it
// says too that the write before it, reported good then, was not stored
// after all (the PS3 adaptor's FLAG), so that the frame transfer writes
// that frame again.
struct Attempt {
    AttemptResult result;
    bool write_before_lost;
    constexpr Attempt(AttemptResult r, bool lost = false) : result(r), write_before_lost(lost) {}  // NOLINT
};

struct Backend {
    const char* name;   // QOR_LINK's word: "sim", "gpiod", "memcarduino", ...
    const char* title;  // for qor --version
    bool bit_level;     // the host clocks each bit: WAIT and ACK apply
    // What the back end keeps for the run (its port or lines, what its
    // start found out), handed to every operation below; nullptr for none.
    void* state;
    // `argument`: what stands after "NAME:" in QOR_LINK ("" for none).
    void (*start)(void* state, const char* argument);
    // One attempt; the card is released when it returns. A read leaves what
    // it received in `frame`; a write calls card_may_store() from the moment
    // the card could store the frame.
    Attempt (*read)(void* state, FrameAddress address, std::uint8_t* frame);
    Attempt (*write)(void* state, FrameAddress address, const std::uint8_t* frame);
    void (*pause)(void* state, std::uint8_t milliseconds);
    // One card command of `size` bytes, each byte's answer into `answers`,
    // for what no frame command asks (Get ID, the FLAG byte); false where it
    // did not go through. nullptr where the adaptor runs frame commands
    // alone (its firmware speaks to the card, not the host).
    bool (*command)(void* state, const std::uint8_t* bytes, std::uint8_t* answers, std::size_t size);
};

// A back end's operations with its own state.
inline Attempt backend_read(const Backend& b, FrameAddress address, std::uint8_t* frame) {
    return b.read(b.state, address, frame);
}
inline Attempt backend_write(const Backend& b, FrameAddress address, const std::uint8_t* frame) {
    return b.write(b.state, address, frame);
}
inline void backend_pause(const Backend& b, std::uint8_t milliseconds) { b.pause(b.state, milliseconds); }

struct LinkSession;
// Starts the back end that QOR_LINK names ("sim" when it is unset) in the
// run's `session`, which the frame transfer works in from then on, or
// refuses with one line and EXIT_SETUP: an unknown name, or a back end
// left out of this build (named as such, with what it needs). `chosen`
// (the command line's --link) stands in for QOR_LINK where given.
// QOR_VERIFY=1 turns the session's read-back on.
void link_start(const char* chosen, LinkSession* session);
// QOR_VERIFY as set: 1 (every written frame read back), 0, or unset
// (each way of running has its own default); another value refuses the
// run with one line and EXIT_SETUP.
enum VerifyChoice { VERIFY_UNSET, VERIFY_ON, VERIFY_OFF };
VerifyChoice link_verify_choice();
// The link as chosen ("sim", "memcarduino:/dev/ttyACM0", ...), once started.
const std::string& link_chosen();
// A start's refusal: "qor: WHAT: why" on standard error, EXIT_SETUP; and
// a start that finds no card in the reader: "qor: WHAT: no card in the
// reader", EXIT_LINK_LOST, as every back end says it at the first frame.
[[noreturn]] void backend_refuse(const std::string& what, const std::string& why);
[[noreturn]] void backend_no_card(const std::string& what);

// Every back end built in, for qor --version: "sim, gpiod, memcarduino, ...".
const char* link_names();

// The table: built-in entries, and names known but left out of the build
// with the reason. Defined by the build's table unit (backends/).
struct MissingBackend {
    const char* name;
    const char* why;
};
extern const Backend* const LINK_BACKENDS[];
extern const unsigned LINK_BACKEND_COUNT;
extern const MissingBackend LINK_MISSING[];
extern const unsigned LINK_MISSING_COUNT;

// The bit-level attempts, over the byte exchange and link/ports: exactly
// the card's read and write commands of the dialogue, each attempt framed
// by select and release. The back ends that clock bits use these; their
// state is beneath link/ports, so none is handed here.
Attempt bit_read_attempt(void* state, FrameAddress address, std::uint8_t* frame);
Attempt bit_write_attempt(void* state, FrameAddress address, const std::uint8_t* frame);
void bit_pause(void* state, std::uint8_t milliseconds);
bool bit_command(void* state, const std::uint8_t* bytes, std::uint8_t* answers, std::size_t size);

// What a card answers to a read, checked as the bit link checks it: the
// checksum of the confirmed address and the data, and the end status.
AttemptResult check_read(std::uint8_t confirmed_high, std::uint8_t confirmed_low, const std::uint8_t* data,
                         std::uint8_t checksum, std::uint8_t end_status);
// Whether every byte of an answer reads 0xFF: DAT undriven all through, so
// no card answered (a card present answers 0x5A 0x5D and its address).
bool no_card_answered(const std::uint8_t* answer, std::size_t size);
// A write's end status: good, refused (bad checksum, bad sector), or unclear.
AttemptResult check_write_end(std::uint8_t end_status);
// The checksum a write sends and a read's card computes: address high ^ low ^ data.
std::uint8_t transfer_checksum(FrameAddress address, const std::uint8_t* data);

// From the moment a write attempt could have been stored on the card, for
// the interruption report.
void card_may_store();
