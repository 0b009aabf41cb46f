// The directory listing: one line per data block with its state, the block
// after it and, for a soft's first block, the soft's name and title.
#pragma once

#include <cstdint>

void print_directory_entry(std::uint8_t block_number);
void print_fat_block();
