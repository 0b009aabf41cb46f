// Command 1: one soft, along its chain, into the soft file MC_ONE.DAT.
#pragma once

#include <cstdint>

void read_one_soft();

// The soft whose first block is `b` into MC_ONE.DAT (or the output the
// command line put in memory), along its chain.
void export_soft(std::uint8_t b);
