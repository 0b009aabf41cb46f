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
#include "card/layout.h"
#include "commands/common.h"
#include "commands/import_plan.h"
#include "host/files.h"
#include "host/keyboard.h"
#include "host/terminal.h"
#include "link/exchange.h"
#include "link/frame.h"
#include "saves/soft_file.h"

namespace {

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

// The 128 bytes of the soft file's first frame, held here from their
// allocation to the import's end: a run that ends in between (a short
// file, no free block) leaves them to the process's end, and a next import
// in the same process (the command line's batch, a test) frees them first.
namespace {
std::uint8_t* held_first_frame = nullptr;
}  // namespace

void import_soft() {
    std::free(held_first_frame);
    held_first_frame = static_cast<std::uint8_t*>(std::calloc(1, FRAME_BYTES));
    std::uint8_t* const first_frame = held_first_frame;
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
    std::uint8_t directory[BLOCKS * FRAME_BYTES] = {};
    for (unsigned b = FIRST_DATA_BLOCK; b <= LAST_DATA_BLOCK; ++b) {
        read_frame(directory_address(static_cast<std::uint8_t>(b)));
        std::memcpy(directory + b * FRAME_BYTES, frame_buffer, FRAME_BYTES);
        if (say) std::printf(".");
    }
    const ImportPlan plan = plan_import(directory, first_frame);
    if (say) std::printf("done.\n");

    const long long records = input_size() / static_cast<long long>(SOFT_RECORD_SIZE);
    if (records > static_cast<long long>(plan.free_count)) end_run(MESSAGE_NO_FREE_BLOCK, EXIT_NO_FREE_BLOCK);
    if (records == 0) end_run(MESSAGE_FILE_SHORT, EXIT_FILE_OPEN);
    // Nothing but one whole soft goes on the card.
    if (!whole_soft(first_frame, records)) end_run(MESSAGE_BROKEN_SOFT, EXIT_FILE_OPEN);

    for (unsigned i = 0; i < plan.freeing_count; ++i) free_block(plan.freeing[i]);

    for (long long k = 0; k < records; ++k) {
        const auto t = plan.targets[k];
        const bool last = k + 1 == records;
        input_read(frame_buffer, FRAME_BYTES);
        soft_record_to_card(frame_buffer, last, last ? BLOCKS : plan.targets[k + 1]);
        write_frame(directory_address(t));
        input_read(block_buffer, BLOCK_BYTES);
        write_block(t);
    }
    input_close();
    std::free(held_first_frame);
    held_first_frame = nullptr;
}
