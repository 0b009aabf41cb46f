// The spine of a run: one command per run, chosen from the menu, and the
// way a run that met no error ends.
#pragma once

// Runs the whole dialogue and the chosen command; gives the exit status.
int run_qor();

// The end of a run that met no error, after its last output: the card
// released, interrupts unmasked, the buffers freed. The command line ends so
// too.
void end_normally();
