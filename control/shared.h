// The process-wide state that every layer shares: the two card buffers, the
// link timing set at start, the sizes of a frame and a block, and the exit
// statuses of the whole program. The run control owns and allocates them;
// everything else only reads and fills the buffers.
#pragma once

#include <cstddef>
#include <cstdint>

// One frame is the unit of every card command; a block is 64 of them.
constexpr std::size_t FRAME_BYTES = 128;
constexpr std::size_t FRAMES_PER_BLOCK = 64;
constexpr std::size_t BLOCK_BYTES = FRAME_BYTES * FRAMES_PER_BLOCK;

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
