// Command 1: one soft, along its chain, into the soft file MC_ONE.DAT.
#pragma once

void read_one_soft();
