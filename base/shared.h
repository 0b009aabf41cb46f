// The ground floor that every layer stands on: the geometry of frames,
// blocks and the card, the frame address, the link timing set at start, the
// two process-wide card buffers, the exit statuses with their fixed
// messages, and the one way a run ends on an error. Declarations only:
// base/run_state.cpp defines the state and the run control allocates it;
// the other layers read the settings and fill the buffers; base/run.cpp
// ends a run.
#pragma once

#include <cstddef>
#include <cstdint>

// One frame is the unit of every card command; a block is 64 of them, and
// the card 16 blocks: block 0 the FAT block, 1 to 15 the data blocks.
constexpr std::size_t FRAME_BYTES = 128;
constexpr std::size_t FRAMES_PER_BLOCK = 64;
constexpr std::size_t BLOCK_BYTES = FRAME_BYTES * FRAMES_PER_BLOCK;
constexpr unsigned BLOCKS = 16;
constexpr unsigned FIRST_DATA_BLOCK = 1;
constexpr unsigned LAST_DATA_BLOCK = BLOCKS - 1;
constexpr unsigned CARD_FRAMES = BLOCKS * FRAMES_PER_BLOCK;
constexpr std::size_t CARD_BYTES = CARD_FRAMES * FRAME_BYTES;

// Frame number on the card, block * FRAMES_PER_BLOCK + frame index.
using FrameAddress = std::uint16_t;

struct LinkTiming {
    std::uint8_t wait_counter;    // busy-wait counts in the clock-low phase
    std::uint16_t ack_limit;      // poll limit of the acknowledge wait
    std::uint8_t frame_delay_ms;  // pause after every frame
};

extern LinkTiming link_timing;
extern std::uint8_t* frame_buffer;  // FRAME_BYTES
extern std::uint8_t* block_buffer;  // BLOCK_BYTES

// Exit statuses. The powers of two up to 16 are the program's historic ones;
// EXIT_BAD_CHAIN is raised where a soft's chain leaves the data blocks or
// comes back on itself. A run ended by a signal exits with 128 + its number.
constexpr int EXIT_OK = 0;
constexpr int EXIT_COMMAND_ERROR = 1;
constexpr int EXIT_NO_MEMORY = 2;
constexpr int EXIT_FILE_OPEN = 4;
constexpr int EXIT_NOT_TOP = 8;
constexpr int EXIT_NO_FREE_BLOCK = 16;
constexpr int EXIT_BAD_CHAIN = 32;
// The platform binding or the arguments refused the run before it began.
constexpr int EXIT_SETUP = 64;
// The link to the card failed or went away during the run (an adaptor
// unplugged, a line call that failed).
constexpr int EXIT_LINK_LOST = 66;
// A verb's frame failed its --tries attempts in a row (the dialogue never
// gives up).
constexpr int EXIT_FRAME_FAILED = 67;
constexpr int EXIT_SIGNAL_BASE = 128;

// The fixed texts that end a run, each with its status above.
constexpr const char* MESSAGE_COMMAND_ERROR = "\n --- Command error ---\n";
constexpr const char* MESSAGE_NO_MEMORY = "\n --- No enough memories ---\n";
constexpr const char* MESSAGE_FILE_OPEN = "--- File open error ---\n";
constexpr const char* MESSAGE_FILE_SHORT = "--- File too short ---\n";
constexpr const char* MESSAGE_FILE_WRITE = "\n--- File write error ---\n";
constexpr const char* MESSAGE_BROKEN_SOFT = "--- Broken soft file ---\n";
constexpr const char* MESSAGE_NOT_RAW = "--- Not a raw image ---\n";
constexpr const char* MESSAGE_NOT_TOP = "--- Not top of data ---\n";
constexpr const char* MESSAGE_NO_FREE_BLOCK = "--- No enough free block ---\n";
constexpr const char* MESSAGE_BAD_CHAIN = "\n--- Broken chain of blocks ---\n";
constexpr const char* MESSAGE_COMPLETED = "\nCompleted !!\n";

// Prints `message` and ends the process with `status` at once: no farewell,
// interrupts left masked, buffers not freed; what is registered with the
// run is released (base/run.h). With `file`, a second line on standard
// error names it and `reason`.
[[noreturn]] void end_run(const char* message, int status, const char* file = nullptr, const char* reason = nullptr);
