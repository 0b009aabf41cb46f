// Directory lines. Each line's first piece is printed only after its
// directory frame has been read; on a soft's first line the name and "/"
// stand on the screen while the title frame is read. The title is cut by a
// column count that starts at 13 for the name; at the cut an odd count of
// title bytes gets one more, so that a two-byte character is never split.
#include "card/listing.h"

#include <cstdio>

#include "card/layout.h"
#include "host/terminal.h"
#include "link/frame.h"

namespace {

constexpr unsigned NAME_COLUMN = 13;
constexpr unsigned TITLE_CUT_COLUMN = 80;

void print_title(unsigned column) {
    unsigned title_count = 0;
    for (std::size_t i = TITLE_START; i < TITLE_START + TITLE_BYTES; ++i) {
        const std::uint8_t c = frame_buffer[i];
        if (c == 0) break;
        if (column < TITLE_CUT_COLUMN) {
            print_text_byte(c);
            ++column;
            ++title_count;
            continue;
        }
        if (title_count % 2 == 1) print_text_byte(c);
        break;
    }
    print_text_end();
}

}  // namespace

void print_directory_entry(std::uint8_t block_number) {
    read_frame(directory_address(block_number));
    std::printf("%02d:", static_cast<int>(block_number));
    const std::uint8_t state = frame_buffer[DIR_STATE];
    const bool top = state == DIR_TOP;
    const bool chained = top || state == DIR_MIDDLE || state == DIR_LAST;
    std::printf("%s", top ? "Top" : state == DIR_MIDDLE ? " to" : "   ");
    std::printf("-");
    const std::uint8_t link = frame_buffer[DIR_LINK];
    if (!chained) {
        std::printf("   ");
    } else if (link == LINK_NONE) {
        std::printf("End");
    } else {
        std::printf("%03d", link + 1);  // no wrap: 0xFE shows as 255
    }
    std::printf(":");
    unsigned column = NAME_COLUMN;
    if (top) {
        for (std::size_t i = DIR_NAME; i < DIR_NAME + DIR_NAME_BYTES && frame_buffer[i] != 0; ++i) {
            print_text_byte(frame_buffer[i]);
            ++column;
        }
        print_text_end();
        std::printf("/");
        read_frame(block_frame_address(block_number, 0));
        print_title(column);
    }
    std::printf("\n");
}

void print_fat_block() {
    std::printf("< Read FAT Block & Print >\n\n");
    for (unsigned n = FIRST_DATA_BLOCK; n <= LAST_DATA_BLOCK; ++n) {
        print_directory_entry(static_cast<std::uint8_t>(n));
    }
}
