// Command 1: one soft, along its chain, into the soft file MC_ONE.DAT.
#pragma once

#include <cstddef>

#include "base/shared.h"

// One record of the soft file: a directory frame, then its block.
constexpr std::size_t SOFT_RECORD_SIZE = FRAME_BYTES + BLOCK_BYTES;

void read_one_soft();
