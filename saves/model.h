// What qor-save holds in memory: one save (a directory frame per block and
// the blocks' bytes, in chain order) or one whole card (the raw 1,024-frame
// image), and what both formats of file share: names, fresh directory
// frames, checksums, and the walk that takes a save off a card. Frame
// positions, states, the chain walk and the soft file's record rules are
// the program's own (card/, commands/soft_file.h), on the frames given.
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
// A DexDrive card's comment of each data block.
constexpr std::size_t COMMENT_BYTES = 256;

struct Save {
    std::vector<Frame> frames;  // one directory frame per block
    Bytes data;                 // frames.size() x BLOCK_BYTES
    // The frames as a soft file holds them: a linked frame keeps the
    // checksum it had before its link was cleared.
    bool soft_links = false;
    // Where the save's name came from a file's name that is no save's name.
    std::string name_fault;
};

struct Card {
    Bytes image;                       // CARD_BYTES
    unsigned blocks_present = BLOCKS;  // blocks the file held; the rest read as unused
    // The comment of data block b at b - 1, as a DexDrive file holds them;
    // empty where the file had none.
    std::vector<Bytes> comments;
};

// A directory frame's name field, up to its NUL.
std::string directory_name(const std::uint8_t* frame);
// The save's name: its first frame's name field up to the NUL.
std::string save_name(const Save& save);
unsigned save_blocks(const Save& save);
// Whether a name is of a save name's form: "B", a region letter (I, A or
// E), a product code of four capitals, '-' and five digits, then the
// game's own printable characters, 20 at most. "" if it is; else the rule.
std::string save_name_fault(const std::string& name);
// The product code a save's name carries, as the devices read it: the ten
// characters after "B" and the region letter, with a dash where a card
// holds a P or an underscore ("BASLUSP00892..." is "SLUS-00892"); "" where
// the name carries none. Whatever follows the code (a space and the
// game's text, too) is the game's own.
std::string save_code(const std::string& name);

// A file name made from a save's name, as people expect one: printable
// ASCII kept; control bytes, bytes above 0x7E, path separators (/ and \)
// and a leading dot replaced by '_'; never empty.
std::string file_name_for(const std::string& name);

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
// chain. False, with *error, where the block starts no save or the chain
// stops at a fault before its last block.
bool save_from_card(const Card& card, unsigned first, Save* save, std::string* error);
// The save --save names on a card file `in`: a first block 1 to 15, or a
// name. "" and the block in *first, or what is wrong with the choice.
std::string chosen_save(const Card& card, const std::string& choice, const std::string& in, unsigned* first);
// The first block of the save called `name`, or 0.
unsigned find_save(const Card& card, const std::string& name);

// Faults a reader finds in a save or on a card, for `info`: a directory
// frame whose checksum is wrong, a chain that is broken, a size field that
// disagrees with the chain, a name that is no save's name; and of the card
// as a whole, a frame 0 that is not the card's header.
std::vector<std::string> card_faults(const Card& card, unsigned first);
// A save with a fault is broken: neither program writes it anywhere.
std::vector<std::string> save_faults(const Save& save);
std::vector<std::string> card_file_faults(const Card& card);
