// Scenario helpers for end-to-end command tests: a card image and a
// directory of its own, one call to run a whole command through the built
// program, and the card's trace of that run.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/card_builder.h"
#include "tests/support/program.h"

extern const std::string CONFIRM;  // the confirmation question

// The frame address of a trace line "R 12 ok".
unsigned trace_address(const std::string& line);
// Directory frames 1 to 15 and the frames of blocks 1 to 15: all that a
// chain walk may touch.
bool in_chain_area(unsigned address);

// The run is killed (SIGKILL) once the card's trace at `trace` has
// counted `writes` more write attempts, as a power cut or an unplug ends a
// write verb there.
void kill_after_writes(Program* p, const std::string& trace, std::size_t writes);
// Has the simulated card kill the run as it stores the `writes`-th written
// frame, before the host has its answer: exact, on any link whose fake
// holds the simulated card (QOR_SIM_FAULTS' kill_after).
void kill_as_write_is_stored(Program* p, std::size_t writes);

// The 64 progress lines of one block.
std::string progress(const char* verb, int block);

class CardRunTest : public ::testing::Test {
protected:
    void SetUp() override;

    void put_card(const CardImage& card);
    Bytes card_bytes() const;
    // Runs the fast timings, then `answers` (the command and its dialogue);
    // the trace file starts empty for each run.
    RunResult run(const std::string& answers);
    std::vector<std::string> trace() const;
    // Trace lines of writes only.
    std::vector<std::string> writes() const;
    // Names in the run's directory other than the card, its trace and the
    // MC_*.DAT files: temporary files left behind.
    std::vector<std::string> strays() const;

    Program program;
};
