// What Write One Soft does with the card's data blocks, worked out before
// any frame is written: which blocks the softs of the file's name hold
// (freed, in the order their chains are walked) and which free blocks the
// records take. A pure function over the fifteen directory frames and the
// soft file's first frame, so the dialogue's import and the command line's
// check of a whole batch give one answer. It reads nothing and writes
// nothing.
#pragma once

#include <cstdint>

#include "base/shared.h"

struct ImportPlan {
    std::uint8_t freeing[BLOCKS] = {};  // the same-name softs' blocks, chain by chain
    unsigned freeing_count = 0;
    std::uint8_t targets[BLOCKS] = {};  // the free blocks in ascending order, freed ones among them
    unsigned free_count = 0;
};

// `directory` holds the first 16 frames of block 0 (frame b describes data
// block b; frame 0 is not looked at); `first_frame` is the soft file's
// first record's directory frame. A soft of the same name is a DIR_TOP
// block whose 117 name bytes all equal the file's, bytes after the NUL
// too. A block is free when the high four bits of its state are 0xA.
ImportPlan plan_import(const std::uint8_t* directory, const std::uint8_t* first_frame);
