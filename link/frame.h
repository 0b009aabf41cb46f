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

void read_frame(FrameAddress address);
void write_frame(FrameAddress address);

// What the card has accepted in this run, for the word an interrupted run
// leaves: how many frames, the first and the last; and the frame whose
// write is under way (the card may already have stored it).
struct CardWrites {
    unsigned frames;
    FrameAddress first;
    FrameAddress last;
    bool in_flight;
    FrameAddress pending;
};
extern CardWrites card_writes;
