// Run flow and command menu. Interrupts are masked from before port_init to
// the normal end, after the last release of the card; an error end leaves
// them masked and ends the process where it is met.
#include "control/run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/shared.h"

#include "card/listing.h"
#include "commands/raw_dumps.h"
#include "commands/soft_delete.h"
#include "commands/soft_export.h"
#include "commands/soft_import.h"
#include "control/console.h"
#include "host/files.h"
#include "host/process.h"
#include "host/terminal.h"
#include "link/exchange.h"
#include "link/frame.h"
#include "link/ports.h"

LinkTiming link_timing{};
std::uint8_t* frame_buffer = nullptr;
std::uint8_t* block_buffer = nullptr;

namespace {

constexpr unsigned ACK_SHIFT = 10;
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

void no_memory() {
    std::printf("%s", MESSAGE_NO_MEMORY);
    card_deselect();
    std::exit(EXIT_NO_MEMORY);
}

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

void end_run(const char* message, int status, const char* file, const char* reason) {
    console_clear_line();  // at a terminal, a progress line's end does not show behind the message
    std::printf("%s", message);
    if (file != nullptr) std::fprintf(stderr, "qor: %s: %s\n", file, reason);
    std::exit(status);
}

// Inside a signal handler: the text is built in a local buffer and written
// with one call.
void run_interrupted(int signal_number) {
    output_abandon();
    ports_release();
    console_break_line();
    char text[192];
    const CardWrites w = card_writes;
    const char* rest = "the rest is as it was";
    int length = 0;
    if (w.frames == 0 && !w.in_flight) {
        length = std::snprintf(text, sizeof text, "qor: run interrupted (signal %d); nothing was written to the card\n",
                               signal_number);
    } else if (w.frames == 0) {
        length = std::snprintf(text, sizeof text,
                               "qor: run interrupted (signal %d); frame %u of the card may hold new data; %s\n",
                               signal_number, static_cast<unsigned>(w.pending), rest);
    } else {
        const unsigned span = static_cast<unsigned>(w.last) - w.first + 1U;
        const char* more = w.in_flight ? "; frame " : "";
        char pending[16] = "";
        if (w.in_flight) std::snprintf(pending, sizeof pending, "%u may too", static_cast<unsigned>(w.pending));
        if (w.frames == 1) {
            length = std::snprintf(text, sizeof text,
                                   "qor: run interrupted (signal %d); frame %u of the card holds "
                                   "the new data%s%s; %s\n",
                                   signal_number, static_cast<unsigned>(w.first), more, pending, rest);
        } else if (w.frames == span && w.first <= w.last) {
            length = std::snprintf(text, sizeof text,
                                   "qor: run interrupted (signal %d); frames %u to %u of the card "
                                   "hold the new data%s%s; %s\n",
                                   signal_number, static_cast<unsigned>(w.first), static_cast<unsigned>(w.last), more,
                                   pending, rest);
        } else {
            length = std::snprintf(text, sizeof text,
                                   "qor: run interrupted (signal %d); %u frames of the card hold "
                                   "new data, the last frame %u%s%s; %s\n",
                                   signal_number, w.frames, static_cast<unsigned>(w.last), more, pending, rest);
        }
    }
    if (length > 0) error_write(text, std::min(static_cast<std::size_t>(length), sizeof text - 1));
}

int run_qor() {
    console_init();
    print_screen_clear();
    mask_interrupts();
    port_init();
    frame_buffer = static_cast<std::uint8_t*>(std::malloc(FRAME_BYTES));
    if (frame_buffer == nullptr) no_memory();
    block_buffer = static_cast<std::uint8_t*>(std::malloc(BLOCK_BYTES));
    if (block_buffer == nullptr) no_memory();

    std::printf("Input WAIT Counter  [Return =  1]:=");
    link_timing.wait_counter = input_number(1);
    std::printf("Input ACK Counter   [Return =  1]:=");
    link_timing.ack_limit = static_cast<std::uint16_t>(input_number(1) << ACK_SHIFT);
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
    if (command > LAST_COMMAND) {
        std::printf("%s", MESSAGE_COMMAND_ERROR);
        card_deselect();
        return EXIT_COMMAND_ERROR;
    }
    dispatch(command);

    std::printf("\n");
    std::printf("Thank you for using QOR ...\n");
    card_deselect();
    unmask_interrupts();
    std::free(frame_buffer);
    std::free(block_buffer);
    frame_buffer = nullptr;
    block_buffer = nullptr;
    return EXIT_OK;
}
