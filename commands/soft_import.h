// Command 2: the soft in MC_ONE.DAT onto the card's free blocks, replacing
// a soft of the same name.
#pragma once

void write_one_soft();

// The soft in MC_ONE.DAT (or the input the command line put in memory)
// onto the card, as Write One Soft does it after its confirmation.
void import_soft();
