// Command 2: the soft in MC_ONE.DAT onto the card's free blocks, replacing
// a soft of the same name.
#pragma once

void write_one_soft();
