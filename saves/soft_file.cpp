// The soft file's record rules, on the frame each function is given.
#include "saves/soft_file.h"

#include "card/layout.h"

std::uint8_t soft_record_from_card(std::uint8_t* frame) {
    if (frame[DIR_LINK_HIGH] != LINK_NONE) frame[DIR_LINK_HIGH] = 0x00;
    const std::uint8_t link = frame[DIR_LINK];
    if (link != LINK_NONE) frame[DIR_LINK] = 0x00;
    return link;
}

void soft_record_to_card(std::uint8_t* frame, bool last, unsigned next_block) {
    // A frame that already ends its chain stays as it is, checksum included, and `next_block` is
    // ignored.
    if (frame[DIR_LINK] == LINK_NONE) return;
    // Links count data blocks from 0, so a `next_block` of 5 is stored as 4.
    frame[DIR_LINK] =
        last ? LINK_NONE : static_cast<std::uint8_t>(next_block - 1);  // the chain never points past its end
    frame[FRAME_CHECKSUM] = frame_checksum(frame);
}

bool soft_record_in_place(std::uint8_t state, long long k, long long records) {
    // The first place is tested before the last, so a save of one record must be DIR_TOP, not
    // DIR_LAST.
    const std::uint8_t expected = k == 0 ? DIR_TOP : k + 1 == records ? DIR_LAST : DIR_MIDDLE;
    return state == expected;
}

bool soft_size_agrees(const std::uint8_t* first_frame, long long records) {
    const std::uint32_t size = directory_size(first_frame);
    // Multiplied in 64 bits, so a large count does not wrap at 32 bits into a matching size.
    return size == 0 || size == static_cast<std::uint64_t>(records) * BLOCK_BYTES;
}
