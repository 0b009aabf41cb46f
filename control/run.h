// The spine of a run: one command per run, chosen from the menu, and the
// way a run that met no error ends.
#pragma once

#include <cstdint>

// The start every run shares, the dialogue's and the command line's:
// interrupts masked, the ports set, the two buffers allocated (or the one
// no-memory end, the card released first).
void start_run();
// The ACK answer as the poll limit: shifted left by 10 bits within 16.
std::uint16_t ack_limit_of(unsigned ack);

// Runs the whole dialogue and the chosen command; gives the exit status.
int run_qor();

// The end of a run that met no error, after its last output: the card
// released, interrupts unmasked, the buffers freed. The command line ends so
// too.
void end_normally();
