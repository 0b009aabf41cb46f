// Whether the card holds what it claims: many cards sold as 128 KiB hold a
// 64 KiB chip, whose top address bit is not wired, so that frame n and
// frame n + 512 are one cell. Every frame reads back right after its own
// write; only a write to frame n + 512 that shows in frame n tells. The
// check reads what it must: nothing where the run knows two such frames
// that differ (they are two cells), frames 0 and 512 else, and only where
// those agree a trial: a pattern written to a frame of the upper half and
// its alias read, then the frame put back. The trial is journaled as a
// step of its own ("probe"), so that one cut off is put back by resume or
// undo; it is removed once the frame is back.
#pragma once

#include <string>

#include "control/options.h"

enum Capacity { CAPACITY_FULL, CAPACITY_HALF };

// The card's capacity, with what showed it in *evidence.
Capacity card_capacity(const Options& o, std::string* evidence);

// The verb's refusal where the card's halves are one cell and its writes
// reach the upper half (or the whole card); --force writes all the same.
void refuse_on_a_half_card(const Options& o, bool whole_card, bool upper_half);
