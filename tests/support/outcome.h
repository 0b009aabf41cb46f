// One whole run of the built program in a directory of its own, and all it
// left: console, status, card image, the dialogue's files, the trace, the
// port log and any other file. The property test and the tests that hold a
// back end against the simulated card's own run through this.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/card_builder.h"
#include "tests/support/program.h"

// The files a run starts with, and the card.
struct Start {
    Bytes card;
    std::map<std::string, Bytes> files;
};

struct Outcome {
    RunResult result;
    Bytes card;
    std::map<std::string, Bytes> files;  // MC_ONE.DAT, MC_BLK.DAT, MC_ALL.DAT where there
    std::vector<std::string> trace;
    Bytes ports;                      // where `port_log` asked for it
    std::vector<std::string> others;  // anything else left in the directory
};

// Runs `binary` (the tested one by default) with the fast timings and
// `answers`, `faults` in QOR_SIM_FAULTS and `env` besides.
Outcome run_outcome(const Start& start, const std::string& answers, const std::string& faults = "",
                    const std::string& binary = tested_binary(), bool port_log = false,
                    const std::map<std::string, std::string>& env = {});
