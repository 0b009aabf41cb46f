// Chain steps and the walk over a whole image. The walk reads nothing but
// the directory frames of blocks 1 to 15.
#include "card/chain.h"

#include "base/shared.h"
#include "card/layout.h"

// Writes *next before the loop test, so after CHAIN_LOOP it names the repeated block; CHAIN_LAST
// and CHAIN_OFF_CARD leave it untouched.
ChainStop chain_step(std::uint8_t link, unsigned* visited, std::uint8_t* next) {
    if (link == LINK_NONE) return CHAIN_LAST;
    if (!link_names_data_block(link)) return CHAIN_OFF_CARD;
    *next = linked_block(link);
    if (visited != nullptr) {
        // Bit n stands for block n: link 4 leads to block 5, tested and set as 0x20.
        if ((*visited & (1U << *next)) != 0) return CHAIN_LOOP;
        *visited |= 1U << *next;
    }
    return CHAIN_ON;
}

ChainStop chain_walk(const std::uint8_t* image, unsigned blocks_present, std::uint8_t first,
                     std::vector<std::uint8_t>* blocks) {
    blocks->clear();
    const std::uint8_t* first_frame = image + directory_address(first) * FRAME_BYTES;
    const std::uint32_t size = directory_size(first_frame);
    // chain_step marks only the blocks it leads to, so the first needs its bit set here for a link
    // back to it to count as a loop.
    unsigned visited = 1U << first;
    std::uint8_t block = first;
    while (true) {
        if (block >= blocks_present) return CHAIN_MISSING;
        blocks->push_back(block);
        // A size of 0 turns this test off. The surplus block is already listed: a size of 8192
        // with two linked blocks stops with both in *blocks.
        if (size != 0 && blocks->size() * BLOCK_BYTES > size) return CHAIN_TOO_LONG;
        const std::uint8_t* frame = image + directory_address(block) * FRAME_BYTES;
        std::uint8_t next = 0;
        const ChainStop stop = chain_step(frame[DIR_LINK], &visited, &next);
        if (stop != CHAIN_ON) return stop;
        const std::uint8_t next_state = image[directory_address(next) * FRAME_BYTES + DIR_STATE];
        // A next block past blocks_present is let through, so that the test at the top of the loop
        // reports CHAIN_MISSING instead.
        if (next < blocks_present && !state_in_use(next_state)) return CHAIN_INTO_UNUSED;
        block = next;
    }
}

const char* chain_stop_text(ChainStop stop) {
    switch (stop) {
        case CHAIN_ON: return "the chain goes on";
        case CHAIN_LAST: return "the last block";
        case CHAIN_OFF_CARD: return "a link that leaves the card's data blocks";
        case CHAIN_LOOP: return "a link back to a block of the save";
        case CHAIN_INTO_UNUSED: return "a link into a free or deleted block";
        case CHAIN_TOO_LONG: return "more blocks than the save's size field says";
        case CHAIN_MISSING: return "a block that is not in the file (it was cut short)";
    }
    return "";
}
