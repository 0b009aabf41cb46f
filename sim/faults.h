// Faults put on purpose between the line and the card, from QOR_SIM_FAULTS,
// and the kind of card behind them (third_party, half, weak).
// "The line spoilt a byte" (flip, fail) and "the card refused" (nak) stay
// distinct; ack_delay slows the card's acknowledge; nocard takes the card
// out of the adapter. The same seed and the same run give the same faults.
// give_up, for tests only, ends a run whose frame command keeps failing;
// kill_after, for tests only, kills the run as the card stores a frame.
#pragma once

#include <cstdint>
#include <string>

struct SimFaults {
    std::uint64_t seed = 1;
    double flip = 0.0;       // probability per attempt of one spoilt data bit
    std::uint32_t fail = 0;  // first attempts of every frame command spoilt
    std::uint32_t nak = 0;   // first attempts of every frame command refused
    std::uint32_t ack_delay = 0;
    bool nocard = false;
    std::uint32_t give_up = 0;  // tries in a row at one command that end the run; 0: never
    // The written frame as whose store the run is killed, counted from 1 (the
    // frame is in the image, its end status not yet sent); 0: never.
    std::uint32_t kill_after = 0;
    // The kind of card, not the line's faults (sim/card.h).
    bool third_party = false;
    bool half = false;
    double weak = 0.0;
};

constexpr int SIM_EXIT_GAVE_UP = 65;  // `give_up` was reached

// What kill_after does: by default the process is killed (SIGKILL); a
// process that holds the card for another, a fake adaptor, kills that one.
void sim_set_kill_action(void (*action)());

// Parses "key=value,..."; an unknown key or a bad value is named in *error.
bool sim_parse_faults(const char* text, SimFaults* faults, std::string* error);

void faults_configure(const SimFaults& faults);
const SimFaults& faults_in_force();

// The card as the adapter sees it, with the faults applied.
void faults_begin();
std::uint8_t faults_answer();
bool faults_take(std::uint8_t in_byte);
void faults_lost_byte();
void faults_end();

// The binding reports the host's pause after every frame it has taken
// (faults_frame_paused); then only that pause, not the card's own good
// answer, ends a row of tries for give_up.
void faults_pauses_reported();
void faults_frame_paused();

// For an adaptor with more than one slot: whether the card is in the slot
// the next commands go to (an empty slot is as `nocard`).
void faults_card_in_slot(bool present);
