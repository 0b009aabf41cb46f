// One run's link session: the back end in use, what the run chose for it
// (read-back of writes, the tries a frame may take), and what the frame
// transfer keeps while it runs (the failed attempts at the frame under way,
// the last frame the card took, and the ledger of what the card has
// accepted). The run owns it and hands it to link_start; the frame transfer
// works in it; the verbs, the journal and the interruption report read it
// through the functions of link/frame.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/shared.h"

struct Backend;

// What the card has accepted in this run, for the word an interrupted run
// leaves: how many frames, the first and the last; and the frame being
// written, which the card may already have stored (`in_flight`) from the
// last byte of an attempt until an answer says it did not.
struct CardWrites {
    unsigned frames;
    FrameAddress first;
    FrameAddress last;
    bool in_flight;
    bool in_doubt;  // an attempt at this frame ended with an unclear answer
    FrameAddress pending;
};

// What the failed attempts in a row at one frame saw, by kind.
enum AttemptSeen : std::uint8_t {
    SEEN_NO_ANSWER,
    SEEN_BAD_CHECKSUM,
    SEEN_REFUSED,
    SEEN_NO_CARD,
    SEEN_OTHER_BYTES,
    SEEN_KINDS
};

// The failed attempts in a row at the frame under way, and the status line
// that a frame which keeps failing shows.
struct FailedAttempts {
    unsigned attempts;
    unsigned seen[SEEN_KINDS];
    std::chrono::steady_clock::time_point since;
    std::chrono::steady_clock::time_point shown;
    bool showing;
};

// The last frame the card took, for its rewrite where a later answer says
// it was not stored after all.
struct LastWrite {
    bool held;
    FrameAddress address;
    std::uint8_t data[FRAME_BYTES];
};

// The card's frames as this run has read or written them, where the run
// keeps them (the command line's verbs): a verb's plan knows them without
// reading them again.
struct KnownFrames {
    std::vector<std::uint8_t> known;  // a flag a frame
    std::vector<std::uint8_t> bytes;  // CARD_BYTES
};

struct LinkSession {
    std::string chosen;  // the link as the user chose it ("sim", "memcarduino:/dev/ttyACM0", ...)
    const Backend* backend = nullptr;
    bool verify = false;   // every written frame is read back and compared
    unsigned tries = 0;    // failed attempts in a row that end the run; 0 for ever
    bool planned = false;  // writes go to a plan, not to a card (the ledger does not count them)
    // A verb ends at once where the reader answers as an empty one does,
    // rather than trying on (the dialogue tries on until a key is pressed).
    bool no_card_ends = false;
    bool remember = false;   // keep `frames`
    bool read_only = false;  // the run only reads the card (a simulated card's image is opened so)
    KnownFrames frames;
    CardWrites writes{};
    FailedAttempts failing{};
    LastWrite last_write{};
};
