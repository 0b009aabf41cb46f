// What qor-save holds in memory: one save (a directory frame per block and
// the blocks' bytes, in chain order) or one whole card (the raw 1,024-frame
// image), and what both formats of file share: names, fresh directory
// frames, checksums, and the walk that takes a save off a card. Frame
// positions and states are the program's own (card/layout.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/shared.h"

using Bytes = std::vector<std::uint8_t>;
using Frame = std::array<std::uint8_t, FRAME_BYTES>;

// The longest name a save may carry (bytes 10 to 30 of its first frame,
// NUL-terminated), and the most blocks a save may have.
constexpr std::size_t SAVE_NAME_CHARS = 20;
constexpr unsigned SAVE_MAX_BLOCKS = LAST_DATA_BLOCK;

struct Save {
    std::vector<Frame> frames;  // one directory frame per block
    Bytes data;                 // frames.size() x BLOCK_BYTES
};

struct Card {
    Bytes image;                       // CARD_BYTES
    unsigned blocks_present = BLOCKS;  // blocks the file held; the rest read as unused
};

// The save's name: its first frame's name field up to the NUL.
std::string save_name(const Save& save);
unsigned save_blocks(const Save& save);

// The XOR of bytes 0 to 126 of `frame`.
std::uint8_t frame_checksum_of(const Frame& frame);
// A directory frame: `state`, the size field, the link and the name; every
// other byte 0; a fresh checksum.
Frame directory_frame(std::uint8_t state, std::uint32_t size, std::uint16_t link, const std::string& name);
// A save from its first frame's fields and its data alone: the frames of
// the blocks after the first are made fresh, middle and last.
Save save_from_data(const Frame& first, const Bytes& data);
// The size field of a frame (bytes 4 to 7, little-endian).
std::uint32_t size_field(const Frame& frame);

// A freshly formatted card.
Card formatted_card();
const std::uint8_t* card_frame(const Card& card, unsigned address);

// The save whose first block is `first` (1 to 15) on `card`, along its
// chain. False, with *error, where the block starts no save, the chain
// leaves the data blocks or comes back on itself, or reaches a block the
// file did not hold.
bool save_from_card(const Card& card, unsigned first, Save* save, std::string* error);
// The first block of the save called `name`, or 0.
unsigned find_save(const Card& card, const std::string& name);

// Faults a reader finds in a save or on a card, for `info`: a directory
// frame whose checksum is wrong, a chain that is broken, a size field that
// disagrees with the chain.
std::vector<std::string> card_faults(const Card& card, unsigned first);
std::vector<std::string> save_faults(const Save& save);
