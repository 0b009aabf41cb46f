// Starting the simulated card: from the environment for the program, or
// from an image in memory for tests. After a start the chip is at power-up,
// the card's flag says "new card" and the fault generator is seeded.
#pragma once

#include <cstdint>
#include <string>

#include "sim/faults.h"

constexpr int SIM_EXIT_SETUP = 64;  // the simulated card could not start

// Reads QOR_CARD, QOR_SIM_FAULTS, QOR_SIM_TRACE and QOR_SIM_PORTLOG (or
// QOR_PORTLOG). On a refusal prints one line on standard error and ends the
// process before any card access. The line that says a missing image was
// created (with its full path) goes to *notice, or to standard error.
// `read_only`: the run only reads the card, and opens its image so.
void sim_start_from_environment(std::string* notice = nullptr, bool read_only = false);

void sim_start_in_memory(const std::uint8_t* image, const SimFaults& faults);
