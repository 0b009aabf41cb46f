// How the program sees the card (its geometry is in base/shared.h): the FAT
// block's header and directory frames, the title frame of a soft, and the
// values that bytes of those frames take. Views are byte positions in the
// frame a function is given (the commands give `frame_buffer`), never copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/shared.h"

// HeaderFrame, frame 0 of block 0.
constexpr std::size_t HEADER_MARK = 0;  // two bytes, "MC"
constexpr std::uint8_t HEADER_MARK_M = 0x4D;
constexpr std::uint8_t HEADER_MARK_C = 0x43;
constexpr std::uint8_t HEADER_CHECKSUM_VALUE = 0x0E;  // the XOR of "MC"

// DirectoryFrame n, n = 1 to 15, describes data block n.
constexpr std::size_t DIR_STATE = 0;
constexpr std::size_t DIR_SIZE = 4;  // four bytes, little-endian: the soft's bytes, in its first frame
constexpr std::size_t DIR_LINK = 8;
constexpr std::size_t DIR_LINK_HIGH = 9;
constexpr std::size_t DIR_NAME = 10;
constexpr std::size_t DIR_NAME_BYTES = 117;
constexpr std::size_t FRAME_CHECKSUM = FRAME_BYTES - 1;  // `checksum` of header and directory frames

constexpr std::uint8_t DIR_TOP = 0x51;
constexpr std::uint8_t DIR_MIDDLE = 0x52;
constexpr std::uint8_t DIR_LAST = 0x53;
constexpr std::uint8_t DIR_FREE = 0xA0;
// What the console's delete leaves: the first, middle and last state with
// the free group's high half.
constexpr std::uint8_t DIR_DELETED_TOP = 0xA1;
constexpr std::uint8_t DIR_DELETED_MIDDLE = 0xA2;
constexpr std::uint8_t DIR_DELETED_LAST = 0xA3;
constexpr std::uint8_t DIR_STATE_GROUP = 0xF0;  // free when (state & group) == DIR_FREE
constexpr std::uint8_t LINK_NONE = 0xFF;

// TitleFrame: frame 0 of a soft's first block.
constexpr std::size_t TITLE_START = 4;
constexpr std::size_t TITLE_BYTES = 92;

// The XOR of bytes 0 to 126 of `frame`.
std::uint8_t frame_checksum(const std::uint8_t* frame);

// The directory frame of data block n.
FrameAddress directory_address(std::uint8_t block_number);
// Frame f of block b.
FrameAddress block_frame_address(std::uint8_t block_number, unsigned frame_index);

// The block a `link` leads to: link + 1, in 8 bits.
std::uint8_t linked_block(std::uint8_t link);
// Whether a chain may go on to the block named by `link` (0 to 14).
bool link_names_data_block(std::uint8_t link);

// Builds the free directory frame in `frame`.
void build_free_directory_frame(std::uint8_t* frame);

// The save's size field of a directory frame (bytes 4 to 7, little-endian).
std::uint32_t directory_size(const std::uint8_t* frame);
// Whether a state is one of a save's blocks (first, middle or last).
bool state_in_use(std::uint8_t state);

// A 64-bit FNV-1a of `n` bytes.
std::uint64_t fnv1a_64(const std::uint8_t* bytes, std::size_t n);
// The digest of directory frames 1 to 15 of `image` (a whole card's bytes
// from frame 0): sixteen lower-case hex digits. What a page or a script saw
// of the card, to be checked before a write.
constexpr std::size_t DIRECTORY_DIGEST_CHARS = 16;
std::string directory_digest(const std::uint8_t* image);
