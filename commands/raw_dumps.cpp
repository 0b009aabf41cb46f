// Raw block dumps. The read commands build their file beside the target and
// put it in place when complete; the write commands refuse a file too short
// to fill what they write before the card is touched.
#include "commands/raw_dumps.h"

#include <cstdio>

#include "base/shared.h"
#include "card/block.h"
#include "card/containers.h"
#include "card/layout.h"
#include "card/listing.h"
#include "commands/common.h"
#include "host/keyboard.h"
#include "host/files.h"

namespace {

// A file longer than the frames it gives that is another format's card or
// save is refused before the card is touched: its header would go onto the
// card as frames. The head is read through block_buffer, then rewound.
void refuse_container(const char* name, long long raw_bytes,
                      const char* (*container_of)(const std::uint8_t*, std::size_t, long long)) {
    const long long size = input_size();
    if (size <= raw_bytes) return;
    const std::size_t length = input_read(block_buffer, BLOCK_BYTES);
    input_rewind();
    const char* what = container_of(block_buffer, length, size);
    if (what == nullptr) return;
    const bool card = container_of == card_container_of;
    char reason[160];
    std::snprintf(reason, sizeof reason, "%s, not raw frames; 'qor-save convert %s %s' gives %s", what, name,
                  card ? "card.mcr" : "MC_ONE.DAT", card ? "a raw card" : "the soft file for command 2");
    end_run(MESSAGE_NOT_RAW, EXIT_FILE_OPEN, name, reason);
}

// Asks for a block 0 to 15; BLOCKS or more means the command returns.
std::uint8_t ask_block() {
    std::printf("Input Block No.(0-15) :=");
    return input_number(BLOCK_PROMPT_DEFAULT);
}

}  // namespace

void read_one_block() {
    std::printf("< Read One Block Direct >\n\n");
    const std::uint8_t b = ask_block();
    if (b >= BLOCKS) return;
    std::printf("\n");
    if (confirm() != 0) return;
    read_block(b);
    begin_output(MC_BLK_FILE);
    output_write(block_buffer, BLOCK_BYTES);
    commit_output();
    std::printf("%s", MESSAGE_COMPLETED);
}

void write_one_block() {
    std::printf("< Write One Block Direct >\n\n");
    const std::uint8_t b = ask_block();
    if (b >= BLOCKS) return;
    if (b >= FIRST_DATA_BLOCK) print_directory_entry(b);
    std::printf("\n");
    if (confirm() != 0) return;
    open_input(MC_BLK_FILE, BLOCK_BYTES, MESSAGE_FILE_SHORT);
    refuse_container(MC_BLK_FILE, BLOCK_BYTES, block_container_of);
    input_read(block_buffer, BLOCK_BYTES);
    write_block(b);
    input_close();
    std::printf("%s", MESSAGE_COMPLETED);
}

void read_all_blocks() {
    std::printf("< Read All Blocks Direct >\n\n");
    if (confirm() != 0) return;
    begin_output(MC_ALL_FILE);
    for (unsigned b = 0; b < BLOCKS; ++b) {
        read_block(static_cast<std::uint8_t>(b));
        output_write(block_buffer, BLOCK_BYTES);
    }
    commit_output();
    std::printf("%s", MESSAGE_COMPLETED);
}

void write_all_blocks() {
    std::printf("< Write All Blocks Direct >\n\n");
    if (confirm() != 0) return;
    open_input(MC_ALL_FILE, CARD_BYTES, MESSAGE_FILE_SHORT);
    refuse_container(MC_ALL_FILE, CARD_BYTES, card_container_of);
    for (unsigned b = 0; b < BLOCKS; ++b) {
        input_read(block_buffer, BLOCK_BYTES);
        write_block(static_cast<std::uint8_t>(b));
    }
    input_close();
    std::printf("%s", MESSAGE_COMPLETED);
}
