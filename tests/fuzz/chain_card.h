// The card beneath the chain fuzzer, in one of two builds: frames served
// from an image in memory (chain_card_frames.cpp: read_frame and write_frame
// themselves, so that an input takes microseconds), or the program's own
// link over the bit-level simulated card (chain_card_bits.cpp).
#pragma once

#include <cstdint>
#include <vector>

// Puts `image` (CARD_BYTES) in the adapter and forgets what was touched.
void chain_card_load(const std::uint8_t* image);
// The frame addresses of every command attempt since the load.
std::vector<unsigned> chain_card_touched();
