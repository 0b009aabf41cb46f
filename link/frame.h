// The card's frame commands: read one 128-byte frame into `frame_buffer`, or
// write `frame_buffer` to one frame. Both repeat a failed attempt until one
// succeeds, and neither reports anything: on return the frame has gone
// through, the card is released, and the pause after the frame is over.
#pragma once

#include <cstdint>

#include "base/shared.h"

struct Backend;

// Command bytes and the end status of an accepted command.
constexpr std::uint8_t MC_ACCESS = 0x81;
constexpr std::uint8_t MC_READ = 0x52;
constexpr std::uint8_t MC_WRITE = 0x57;
constexpr std::uint8_t MC_GOOD = 0x47;
constexpr std::uint8_t MC_BAD_CHECKSUM = 0x4E;
constexpr std::uint8_t MC_BAD_SECTOR = 0xFF;  // also what the lines read with no card

void read_frame(FrameAddress address);
void write_frame(FrameAddress address);

struct LinkSession;
// The session the frame transfer works in from now on (link_start hands it
// the run's; a test or a benchmark its own), and the one in use.
void link_use(LinkSession* session);
LinkSession& link_session();
// Puts `backend` in place of the one in use and gives that one back;
// `planned`: its writes reach no card (a write verb's plan), so the ledger
// and the word an interrupted run leaves do not count them.
const Backend* link_swap_backend(const Backend* backend, bool planned);

// The bytes this run has seen at `address` (read, or written by a write the
// card took), where the session keeps them; false where it has not.
bool link_known_frame(FrameAddress address, std::uint8_t* bytes);
// A frame's bytes the card holds, learnt beside the frame transfer (a
// verb's plan, which read them), where the session keeps them.
void link_note_known(FrameAddress address, const std::uint8_t* bytes);

struct RunText;
// What the card has accepted in this run, in words, for the report of an
// interrupted run: "; frames 64 to 127 of the card hold the new data; the
// rest is as it was" and its line feed. Safe in a signal handler.
void report_card_writes(RunText* text);
