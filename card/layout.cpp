// Address rules and the frame checksum. Block numbers are widened to 16 bits
// before they are multiplied.
#include "card/layout.h"

#include <cstring>

// Leaves out the checksum byte itself, so a frame gives the same value before and after its
// checksum is stored.
std::uint8_t frame_checksum(const std::uint8_t* frame) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < FRAME_CHECKSUM; ++i) {
        sum ^= frame[i];
    }
    return sum;
}

FrameAddress directory_address(std::uint8_t block_number) { return block_number; }

FrameAddress block_frame_address(std::uint8_t block_number, unsigned frame_index) {
    // Block 15, frame 63 gives 15 * 64 + 63 = 1023, the card's last frame.
    return static_cast<FrameAddress>(static_cast<FrameAddress>(block_number) * FRAMES_PER_BLOCK + frame_index);
}

std::uint8_t linked_block(std::uint8_t link) { return static_cast<std::uint8_t>(link + 1U); }

bool link_names_data_block(std::uint8_t link) {
    // LINK_NONE wraps to block 0 and 0xFE gives 255, so both are refused.
    return linked_block(link) >= FIRST_DATA_BLOCK && linked_block(link) <= LAST_DATA_BLOCK;
}

void build_free_directory_frame(std::uint8_t* frame) {
    std::memset(frame, 0, FRAME_BYTES);
    frame[DIR_STATE] = DIR_FREE;
    frame[DIR_LINK] = LINK_NONE;
    frame[DIR_LINK_HIGH] = LINK_NONE;
    // Comes last because it covers the bytes set above: 0xA0 ^ 0xFF ^ 0xFF = 0xA0.
    frame[FRAME_CHECKSUM] = frame_checksum(frame);
}

std::uint32_t directory_size(const std::uint8_t* frame) {
    std::uint32_t size = 0;
    // Bytes 00 20 00 00 give 0x2000, or 8192. The cast comes before the shift to keep a high top
    // byte out of a signed int's sign bit.
    for (std::size_t i = 0; i < 4; ++i) size |= static_cast<std::uint32_t>(frame[DIR_SIZE + i]) << (8 * i);
    return size;
}

bool state_in_use(std::uint8_t state) { return state == DIR_TOP || state == DIR_MIDDLE || state == DIR_LAST; }

std::uint64_t fnv1a_64(const std::uint8_t* bytes, std::size_t n) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (std::size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 0x100000001b3ULL;
    return h;
}

std::string directory_digest(const std::uint8_t* image) {
    const std::uint64_t h = fnv1a_64(image + FIRST_DATA_BLOCK * FRAME_BYTES,
                                     static_cast<std::size_t>(LAST_DATA_BLOCK - FIRST_DATA_BLOCK + 1) * FRAME_BYTES);
    static const char HEX[] = "0123456789abcdef";
    std::string text(DIRECTORY_DIGEST_CHARS, '0');
    for (std::size_t i = 0; i < DIRECTORY_DIGEST_CHARS; ++i) text[i] = HEX[(h >> (60 - 4 * i)) & 0xFU];
    return text;
}
