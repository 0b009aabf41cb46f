// Run flow and command menu. Interrupts are masked from before port_init to
// the normal end, after the last release of the card; an error end leaves
// them masked and ends the process where it is met.
#include "control/run.h"

#include <cstdio>
#include <cstdlib>

#include "base/run.h"
#include "base/shared.h"

#include "card/listing.h"
#include "commands/raw_dumps.h"
#include "commands/soft_delete.h"
#include "commands/soft_export.h"
#include "commands/soft_import.h"
#include "host/files.h"
#include "host/keyboard.h"
#include "host/terminal.h"
#include "link/exchange.h"
#include "link/frame.h"
#include "link/ports.h"

namespace {

constexpr unsigned ACK_SHIFT = 10;  // the ACK answer counts 1,024 polls
// Both the answer Return gives and the highest one accepted. A new command needs it raised along
// with the menu and dispatch.
constexpr std::uint8_t LAST_COMMAND = 9;

void print_menu() {
    std::printf("   +---/ Command Menu /--------------------------------+\n");
    std::printf("   |1:Read One Soft           2:Write One Soft         |\n");
    std::printf("   |3:Read One Block  Direct  4:Write One Block  Direct|\n");
    std::printf("   |5:Read All Blocks Direct  6:Write All Blocks Direct|\n");
    std::printf("   |7:Kill One Soft           8:Clear All Blocks       |\n");
    std::printf("   |9:Read FAT Block & Print  0:Exit  QOR Program      |\n");
    std::printf("   +-------------------< Please insert Memory Card >---+\n");
    std::printf("\n");
}

// start_run goes on to use the buffers after calling this, so it relies on end_run not coming
// back.
void no_memory() {
    card_deselect();
    end_run(MESSAGE_NO_MEMORY, EXIT_NO_MEMORY);
}

// 0 has no case of its own: it falls to the default, does nothing, and the run still ends normally
// with EXIT_OK.
void dispatch(std::uint8_t command) {
    switch (command) {
        case 1: read_one_soft(); break;
        case 2: write_one_soft(); break;
        case 3: read_one_block(); break;
        case 4: write_one_block(); break;
        case 5: read_all_blocks(); break;
        case 6: write_all_blocks(); break;
        case 7: kill_one_soft(); break;
        case 8: clear_all_blocks(); break;
        case 9: print_fat_block(); break;
        default: break;
    }
}

}  // namespace

// The three timing answers are taken before the command, because a command's card traffic runs by
// them. start_run comes earlier still, so the buffers exist before any command is chosen.
int run_qor() {
    run_set_report(report_card_writes);
    console_init();
    print_screen_clear();
    start_run();

    std::printf("Input WAIT Counter  [Return =  1]:=");
    link_timing.wait_counter = input_number(1);
    std::printf("Input ACK Counter   [Return =  1]:=");
    link_timing.ack_limit = ack_limit_of(input_number(1));
    std::printf("Input FLAME Counter [Return = 16]:=");
    link_timing.frame_delay_ms = input_number(16);

    print_screen_clear();
    std::printf("[QOR] Version 1.02\n");
    print_menu();
    std::printf("Input Command  [Return = 9]=====>:");
    const std::uint8_t command = input_number(LAST_COMMAND);

    print_screen_clear();
    std::printf("QOR...\n");
    std::printf("\n");
    // The answer is unsigned, so the upper bound is the one test needed. It ends here, before
    // dispatch, which would let an unknown number pass silently.
    if (command > LAST_COMMAND) {
        std::printf("%s", MESSAGE_COMMAND_ERROR);
        card_deselect();
        return EXIT_COMMAND_ERROR;
    }
    dispatch(command);

    std::printf("\n");
    std::printf("Thank you for using QOR ...\n");
    end_normally();
    return EXIT_OK;
}

// Frame buffer first, then block buffer. If the second is refused, the first is not freed but left
// to the end of the process.
void start_run() {
    mask_interrupts();
    port_init();
    frame_buffer = static_cast<std::uint8_t*>(std::malloc(FRAME_BYTES));
    if (frame_buffer == nullptr) no_memory();
    block_buffer = static_cast<std::uint8_t*>(std::malloc(BLOCK_BYTES));
    if (block_buffer == nullptr) no_memory();
}

// 1 gives 1,024 and 63 gives 64,512. The cast keeps the low 16 bits, so 64 gives 0 and 65 gives
// 1,024 again.
std::uint16_t ack_limit_of(unsigned ack) { return static_cast<std::uint16_t>(ack << ACK_SHIFT); }

// The card is released while interrupts are still masked. The pointers are set to null after the
// frees, so a second call frees nothing twice.
void end_normally() {
    card_deselect();
    unmask_interrupts();
    std::free(frame_buffer);
    std::free(block_buffer);
    frame_buffer = nullptr;
    block_buffer = nullptr;
}
