// The chain of a save: from a block's link to the next block, with the
// reason where it stops. The commands take one step at a time as they read
// the card, each stopping where its own rule says; a reader of a whole card
// image walks a save at once and stops at every fault a chain can have.
#pragma once

#include <cstdint>
#include <vector>

enum ChainStop : std::uint8_t {
    CHAIN_ON,           // the link names the next block
    CHAIN_LAST,         // LINK_NONE: the last block is reached
    CHAIN_OFF_CARD,     // a link that names no data block
    CHAIN_LOOP,         // a link back to a block the walk has passed
    CHAIN_INTO_UNUSED,  // a link into a free or deleted block
    CHAIN_TOO_LONG,     // more blocks than the save's size field says
    CHAIN_MISSING,      // a block that the file holding the card lacks
};

// One step from a block whose link is `link`: the next block into *next.
// With `visited` (a bit per block), a block already in it is a loop, and
// the next block's bit is set; null where loops are not looked for.
ChainStop chain_step(std::uint8_t link, unsigned* visited, std::uint8_t* next);

// The save whose first block is `first`, on a card image of CARD_BYTES of
// which the first `blocks_present` blocks were in its file: its blocks in
// chain order into *blocks, up to where the walk stopped, and why. The
// walk ends well at CHAIN_LAST only.
ChainStop chain_walk(const std::uint8_t* image, unsigned blocks_present, std::uint8_t first,
                     std::vector<std::uint8_t>* blocks);

// Why a walk stopped, after the block where it did, for messages.
const char* chain_stop_text(ChainStop stop);
