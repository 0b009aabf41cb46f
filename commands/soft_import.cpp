// Soft import. The scan reads all fifteen directory frames and works out
// which blocks the same-name softs hold; those count as free, but they are
// freed on the card only once the file is known to fit and to hold one
// whole soft, so a failed import leaves the card as it was. Records then take the free blocks in ascending
// order, each linked record pointing at the next record's block, and the
// last record always ends the chain.
#include "commands/soft_import.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/run.h"
#include "base/shared.h"
#include "card/block.h"
#include "card/chain.h"
#include "card/layout.h"
#include "commands/common.h"
#include "commands/soft_file.h"
#include "control/console.h"
#include "host/files.h"
#include "host/terminal.h"
#include "link/exchange.h"
#include "link/frame.h"

namespace {

std::uint8_t block_states[BLOCKS];
std::uint8_t block_links[BLOCKS];

// The lowest block above `after` whose reduced state is free; BLOCKS if none.
unsigned next_free_block(unsigned after) {
    unsigned t = after + 1;
    while (t <= LAST_DATA_BLOCK && block_states[t] != DIR_FREE) ++t;
    return t;
}

// Walks the chain from `first` over the links the scan recorded, stopping at
// the end, at a link that leaves the data blocks or at a block already
// taken. Appends the blocks to `order` and marks them free.
void plan_freeing(unsigned first, unsigned* freeing, std::uint8_t* order, unsigned* count) {
    if ((*freeing & (1U << first)) != 0) return;
    *freeing |= 1U << first;
    std::uint8_t c = static_cast<std::uint8_t>(first);
    do {
        order[(*count)++] = c;
        block_states[c] = DIR_FREE;
    } while (chain_step(block_links[c], freeing, &c) == CHAIN_ON);
}

// A soft file holds one whole soft: its records run DIR_TOP, DIR_MIDDLE ...,
// DIR_LAST (DIR_TOP alone for one record), and the size field of the first
// is either not set or the records' blocks. Reads the file through the two
// buffers and rewinds it.
bool whole_soft(const std::uint8_t* first_frame, long long records) {
    bool whole = soft_size_agrees(first_frame, records);
    for (long long k = 0; whole && k < records; ++k) {
        input_read(frame_buffer, FRAME_BYTES);
        input_read(block_buffer, BLOCK_BYTES);
        whole = soft_record_in_place(frame_buffer[DIR_STATE], k, records);
    }
    input_rewind();
    return whole;
}

void free_block(std::uint8_t c) {
    read_frame(directory_address(c));
    frame_buffer[DIR_STATE] = DIR_FREE;
    frame_buffer[FRAME_CHECKSUM] = frame_checksum(frame_buffer);
    write_frame(directory_address(c));
}

}  // namespace

void write_one_soft() {
    std::printf("< Write One Soft >\n\n");
    if (confirm() != 0) return;
    import_soft();
    std::printf("%s", MESSAGE_COMPLETED);
}

void import_soft() {
    auto* first_frame = static_cast<std::uint8_t*>(std::calloc(1, FRAME_BYTES));
    if (first_frame == nullptr) {
        std::printf("%s", MESSAGE_NO_MEMORY);
        card_deselect();
        run_exit(EXIT_NO_MEMORY);
    }
    open_input(MC_ONE_FILE, 0, MESSAGE_FILE_SHORT);
    input_read(first_frame, FRAME_BYTES);
    input_rewind();

    const bool say = !console_quiet();
    if (say) std::printf("Searching Free Block ...");
    unsigned same_name = 0;
    for (unsigned b = FIRST_DATA_BLOCK; b <= LAST_DATA_BLOCK; ++b) {
        read_frame(directory_address(static_cast<std::uint8_t>(b)));
        block_states[b] = frame_buffer[DIR_STATE];
        block_links[b] = frame_buffer[DIR_LINK];
        if (say) std::printf(".");
        if (frame_buffer[DIR_STATE] == DIR_TOP &&
            std::memcmp(frame_buffer + DIR_NAME, first_frame + DIR_NAME, DIR_NAME_BYTES) == 0) {
            same_name |= 1U << b;
        }
    }
    unsigned freeing = 0;
    std::uint8_t freeing_order[BLOCKS];
    unsigned freeing_count = 0;
    for (unsigned b = FIRST_DATA_BLOCK; b <= LAST_DATA_BLOCK; ++b) {
        if ((same_name & (1U << b)) != 0) plan_freeing(b, &freeing, freeing_order, &freeing_count);
    }
    unsigned free_count = 0;
    for (unsigned b = FIRST_DATA_BLOCK; b <= LAST_DATA_BLOCK; ++b) {
        block_states[b] &= DIR_STATE_GROUP;
        if (block_states[b] == DIR_FREE) ++free_count;
    }
    if (say) std::printf("done.\n");

    const long long records = input_size() / static_cast<long long>(SOFT_RECORD_SIZE);
    if (records > static_cast<long long>(free_count)) end_run(MESSAGE_NO_FREE_BLOCK, EXIT_NO_FREE_BLOCK);
    if (records == 0) end_run(MESSAGE_FILE_SHORT, EXIT_FILE_OPEN);
    // Nothing but one whole soft goes on the card.
    if (!whole_soft(first_frame, records)) end_run(MESSAGE_BROKEN_SOFT, EXIT_FILE_OPEN);

    for (unsigned i = 0; i < freeing_count; ++i) free_block(freeing_order[i]);

    unsigned p = 0;
    for (long long k = 0; k < records; ++k) {
        const unsigned t = next_free_block(p);
        input_read(frame_buffer, FRAME_BYTES);
        soft_record_to_card(frame_buffer, k + 1 == records, next_free_block(t));
        write_frame(directory_address(static_cast<std::uint8_t>(t)));
        input_read(block_buffer, BLOCK_BYTES);
        write_block(static_cast<std::uint8_t>(t));
        p = t;
    }
    input_close();
    std::free(first_frame);
}
