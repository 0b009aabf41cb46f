// The soft file MC_ONE.DAT, record by record: what Read One Soft makes of a
// block's directory frame, what Write One Soft makes of a record, and what
// one whole soft is. qor-save reads and writes soft files with these too,
// so both programs give one verdict on a file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/shared.h"

// One record of the soft file: a directory frame, then its block.
constexpr std::size_t SOFT_RECORD_SIZE = FRAME_BYTES + BLOCK_BYTES;

// A directory frame as its record holds it: `link` 0x00 where the block has
// a successor, `link_high` 0x00 unless it is 0xFF; the card's checksum is
// kept as it was. Gives the link the card held.
std::uint8_t soft_record_from_card(std::uint8_t* frame);

// A record's directory frame as it goes onto the card: the last record
// ends the chain; a linked one names `next_block`. A frame whose link
// changes gets a fresh checksum; the last record as it was otherwise.
void soft_record_to_card(std::uint8_t* frame, bool last, unsigned next_block);

// Whether record `k` of `records` has the state its place asks for: the
// first block's, then middle ones, then the last's.
bool soft_record_in_place(std::uint8_t state, long long k, long long records);
// Whether the first record's size field is not set or says `records` blocks.
bool soft_size_agrees(const std::uint8_t* first_frame, long long records);
