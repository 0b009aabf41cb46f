// The import's plan: the same-name test, the freeing walks and the choice
// of free blocks, on the directory frames it is given.
#include "commands/import_plan.h"

#include <cstring>

#include "card/chain.h"
#include "card/layout.h"

ImportPlan plan_import(const std::uint8_t* directory, const std::uint8_t* first_frame) {
    ImportPlan plan;
    std::uint8_t states[BLOCKS] = {};
    for (unsigned b = FIRST_DATA_BLOCK; b <= LAST_DATA_BLOCK; ++b) states[b] = directory[b * FRAME_BYTES + DIR_STATE];
    unsigned visited = 0;
    for (unsigned b = FIRST_DATA_BLOCK; b <= LAST_DATA_BLOCK; ++b) {
        const std::uint8_t* frame = directory + b * FRAME_BYTES;
        const bool same_name =
            frame[DIR_STATE] == DIR_TOP && std::memcmp(frame + DIR_NAME, first_frame + DIR_NAME, DIR_NAME_BYTES) == 0;
        if (!same_name || (visited & (1U << b)) != 0) continue;
        // Walks the chain over the links as the scan read them, stopping at
        // the end, at a link that leaves the data blocks or at a block
        // already taken.
        visited |= 1U << b;
        std::uint8_t c = static_cast<std::uint8_t>(b);
        do {
            plan.freeing[plan.freeing_count++] = c;
            states[c] = DIR_FREE;
        } while (chain_step(directory[c * FRAME_BYTES + DIR_LINK], &visited, &c) == CHAIN_ON);
    }
    for (unsigned b = FIRST_DATA_BLOCK; b <= LAST_DATA_BLOCK; ++b) {
        if ((states[b] & DIR_STATE_GROUP) == DIR_FREE) plan.targets[plan.free_count++] = static_cast<std::uint8_t>(b);
    }
    return plan;
}
