// Soft export. The new MC_ONE.DAT is started unseen before the first block
// is tested; a block that starts no soft drops it. The chain is then
// followed block by block, and a link that leaves the data blocks or comes
// back to a copied block ends the run before anything outside blocks 1 to
// 15 is read. The file goes in place only when the whole chain is in it.
#include "commands/soft_export.h"

#include <cstdio>

#include "base/shared.h"
#include "card/block.h"
#include "card/chain.h"
#include "card/layout.h"
#include "commands/common.h"
#include "saves/soft_file.h"
#include "host/files.h"
#include "link/frame.h"

void read_one_soft() {
    const std::uint8_t b = choose_soft_block("< Read One Soft >\n\n");
    if (b == 0) return;
    export_soft(b);
    std::printf("%s", MESSAGE_COMPLETED);
}

void export_soft(std::uint8_t b) {
    // The new file starts unseen; a block that starts no soft drops it, so
    // an existing MC_ONE.DAT stays and a missing one is not created.
    begin_output(MC_ONE_FILE);
    read_frame(directory_address(b));
    if (frame_buffer[DIR_STATE] != DIR_TOP) end_run(MESSAGE_NOT_TOP, EXIT_NOT_TOP);
    unsigned copied = 1U << b;  // one bit per block already in the file
    std::uint8_t c = b;
    while (true) {
        read_block(c);
        read_frame(directory_address(c));
        const std::uint8_t link = soft_record_from_card(frame_buffer);
        output_write(frame_buffer, FRAME_BYTES);
        output_write(block_buffer, BLOCK_BYTES);
        const ChainStop stop = chain_step(link, &copied, &c);
        if (stop == CHAIN_LAST) break;
        if (stop != CHAIN_ON) end_run(MESSAGE_BAD_CHAIN, EXIT_BAD_CHAIN);
    }
    commit_output();
}
