// Block transfer. Progress lines end in a carriage return so that each
// overwrites the last; no line feed follows the last one.
#include "card/block.h"

#include <cstdio>
#include <cstring>

#include "card/layout.h"
#include "host/terminal.h"
#include "link/frame.h"

// On the command line the console is quiet, and each frame advances its
// progress bar instead of printing a line.
void read_block(std::uint8_t block_number) {
    for (unsigned f = 0; f < FRAMES_PER_BLOCK; ++f) {
        if (!console_quiet()) {
            std::printf("Reading (Block:%02d Flame:%02d/63)\r", static_cast<int>(block_number), static_cast<int>(f));
        }
        read_frame(block_frame_address(block_number, f));
        std::memcpy(block_buffer + f * FRAME_BYTES, frame_buffer, FRAME_BYTES);
        if (console_quiet()) progress_frame();
    }
}

void write_block(std::uint8_t block_number) {
    for (unsigned f = 0; f < FRAMES_PER_BLOCK; ++f) {
        std::memcpy(frame_buffer, block_buffer + f * FRAME_BYTES, FRAME_BYTES);
        if (!console_quiet()) {
            std::printf("Writting (Block:%02d Flame:%02d/63)\r", static_cast<int>(block_number), static_cast<int>(f));
        }
        write_frame(block_frame_address(block_number, f));
        if (console_quiet()) progress_frame();
    }
}
