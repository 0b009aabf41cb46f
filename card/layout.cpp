// Address rules and the frame checksum. Block numbers are widened to 16 bits
// before they are multiplied.
#include "card/layout.h"

#include <cstring>

std::uint8_t frame_checksum() {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < FRAME_CHECKSUM; ++i) {
        sum ^= frame_buffer[i];
    }
    return sum;
}

FrameAddress directory_address(std::uint8_t block_number) { return block_number; }

FrameAddress block_frame_address(std::uint8_t block_number, unsigned frame_index) {
    return static_cast<FrameAddress>(static_cast<FrameAddress>(block_number) * FRAMES_PER_BLOCK + frame_index);
}

std::uint8_t linked_block(std::uint8_t link) { return static_cast<std::uint8_t>(link + 1U); }

bool link_names_data_block(std::uint8_t link) {
    return linked_block(link) >= FIRST_DATA_BLOCK && linked_block(link) <= LAST_DATA_BLOCK;
}

void build_free_directory_frame() {
    std::memset(frame_buffer, 0, FRAME_BYTES);
    frame_buffer[DIR_STATE] = DIR_FREE;
    frame_buffer[DIR_LINK] = LINK_NONE;
    frame_buffer[DIR_LINK_HIGH] = LINK_NONE;
    frame_buffer[FRAME_CHECKSUM] = frame_checksum();
}
