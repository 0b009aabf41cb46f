// Soft deletion and card format. Each block's data is zeroed before its
// directory frame says it is free, and the format writes the header frame
// last, so the card carries no mark until the very end.
#include "commands/soft_delete.h"

#include <cstdio>
#include <cstring>

#include "base/shared.h"
#include "card/block.h"
#include "card/chain.h"
#include "card/layout.h"
#include "commands/common.h"
#include "host/keyboard.h"
#include "host/terminal.h"
#include "link/frame.h"

void kill_one_soft() {
    const std::uint8_t b = choose_soft_block("< Kill One Soft >\n\n");
    if (b == 0) return;
    kill_soft(b);
    std::printf("%s", MESSAGE_COMPLETED);
}

void kill_soft(std::uint8_t b) {
    read_frame(directory_address(b));
    if (frame_buffer[DIR_STATE] != DIR_TOP) end_run(MESSAGE_NOT_TOP, EXIT_NOT_TOP);
    std::memset(block_buffer, 0, BLOCK_BYTES);
    std::uint8_t c = b;
    while (true) {
        write_block(c);
        read_frame(directory_address(c));
        const std::uint8_t link = frame_buffer[DIR_LINK];
        build_free_directory_frame(frame_buffer);
        write_frame(directory_address(c));
        // A loop ends by itself: the frame just written holds LINK_NONE.
        const ChainStop stop = chain_step(link, nullptr, &c);
        if (stop == CHAIN_LAST) break;
        if (stop != CHAIN_ON) end_run(MESSAGE_BAD_CHAIN, EXIT_BAD_CHAIN);
    }
}

void clear_all_blocks() {
    std::printf("< Clear All Blocks >\n\n");
    if (confirm() != 0) return;
    clear_blocks();
    console_clear_line();  // at a terminal, the last progress line goes
    std::printf("FAT Clear...\n");
    write_frame(0);
    std::printf("%s", MESSAGE_COMPLETED);
}

void clear_blocks() {
    std::memset(block_buffer, 0, BLOCK_BYTES);
    for (unsigned b = 0; b < BLOCKS; ++b) write_block(static_cast<std::uint8_t>(b));
    build_free_directory_frame(frame_buffer);
    for (unsigned n = FIRST_DATA_BLOCK; n <= LAST_DATA_BLOCK; ++n) {
        write_frame(directory_address(static_cast<std::uint8_t>(n)));
    }
    frame_buffer[HEADER_MARK] = HEADER_MARK_M;
    frame_buffer[HEADER_MARK + 1] = HEADER_MARK_C;
    frame_buffer[DIR_LINK] = 0x00;
    frame_buffer[DIR_LINK_HIGH] = 0x00;
    frame_buffer[FRAME_CHECKSUM] = HEADER_CHECKSUM_VALUE;
}
