// A card's history: its steps in the order they were made, how far along
// them the card stands (the steps it holds, the step or move cut off under
// way, the steps undone ahead), and which history the card in the reader
// is on. A history is known by its chain (a name its first step gave it),
// not by the port: the card is found by its bytes, wherever it is plugged.
#pragma once

#include <string>
#include <vector>

#include "control/journal.h"

struct CardHistory {
    std::string chain;
    std::vector<Journal> steps;    // oldest first: done, redone and abandoned, then at most one cut off, then undone
    std::vector<Journal> dropped;  // undone steps a later write took the place of
    std::size_t applied = 0;       // steps[0, applied) are on the card
    bool open_step = false;        // steps[applied] is a write cut off under way
    bool open_move = false;        // `move` of steps[move_step] is cut off under way
    Move move;
    std::size_t move_step = 0;
    long long last_time = 0;     // of its newest step or move
    unsigned last_sequence = 0;  // ... and its number in that second
    std::string last_link;       // the link its newest step was made on
};

// Every history in the library, the most recent first; files that cannot
// be read go into *refused as "FILE: why". Moves that had ended (their
// step holds the state they left) are left out.
std::vector<CardHistory> library_histories(std::vector<std::string>* refused);

// Whether a cut-off step or move stands in the history.
bool history_cut_off(const CardHistory& h);

// The history the card in the reader is on, from the card's bytes (a few
// frames of each history's position are read: the histories of this link
// first, then the others, most recent first); -1 for none, a card new to
// the library. A step or move cut off under way counts where the card
// holds the step's old or new bytes.
int history_of_this_card(const std::vector<CardHistory>& histories, const std::string& link);

// "the restore of 2027-01-03 14:02:11": a step as history and the notices
// name it.
std::string step_words(const Journal& step);

struct KnownFrames;
// What a step changes of the card's saves, by name and title: from the
// card's frames as known before it (`card`, with the old bytes of the
// frames written) and the frames it writes.
std::vector<StepChange> step_changes(const KnownFrames& card, const std::vector<JournalFrame>& writes);
