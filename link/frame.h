// The card's frame commands: read one 128-byte frame into `frame_buffer`, or
// write `frame_buffer` to one frame. Both repeat a failed attempt until one
// succeeds, and neither reports anything: on return the frame has gone
// through, the card is released, and the pause after the frame is over.
#pragma once

#include <cstdint>

#include "base/shared.h"

// Command bytes and the end status of an accepted command.
constexpr std::uint8_t MC_ACCESS = 0x81;
constexpr std::uint8_t MC_READ = 0x52;
constexpr std::uint8_t MC_WRITE = 0x57;
constexpr std::uint8_t MC_GOOD = 0x47;
constexpr std::uint8_t MC_BAD_CHECKSUM = 0x4E;
constexpr std::uint8_t MC_BAD_SECTOR = 0xFF;  // also what the lines read with no card

void read_frame(FrameAddress address);
void write_frame(FrameAddress address);

// With QOR_VERIFY=1: every written frame is read back and compared, and a
// difference repeats the write (and counts as a failed attempt). Off by
// default in the dialogue.
extern bool link_verify;
// Failed attempts in a row at one frame after which the run ends with
// EXIT_FRAME_FAILED and one line naming the frame and what its attempts
// saw; 0 (the dialogue's way) for ever.
extern unsigned link_tries;
// Set by a back end whose answer says that the last write it reported
// good was not stored after all (the PS3 adaptor's FLAG write-error bit,
// in the answer to the next command): that frame is written again, by
// the same repetition as every write, before the current frame goes on.
extern bool link_last_write_failed;
// While a write verb is only planned, its writes reach no card: the word an
// interrupted run leaves does not count them.
extern bool link_writes_planned;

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
extern CardWrites card_writes;

struct RunText;
// What the card has accepted, in words, for the report of an interrupted
// run: "; frames 64 to 127 of the card hold the new data; the rest is as it
// was" and its line feed. Safe in a signal handler.
void report_card_writes(RunText* text);
