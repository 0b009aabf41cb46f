// Commands 3 to 6: one block or the whole card, byte for byte, between the
// card and MC_BLK.DAT / MC_ALL.DAT.
#pragma once

void read_one_block();
void write_one_block();
void read_all_blocks();
void write_all_blocks();
