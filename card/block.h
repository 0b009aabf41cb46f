// Whole blocks between the card and `block_buffer`, frame 0 to 63 in order,
// one progress line per frame printed before that frame's card command.
#pragma once

#include <cstdint>

void read_block(std::uint8_t block_number);
void write_block(std::uint8_t block_number);
