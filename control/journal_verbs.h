// Write ahead, then write: how every write verb of the command line runs
// (planned, journaled, then written: a step of the card's history), the
// notice of a step or move that was cut off on this card (and the refusal
// to write over it), and the moves along the history: undo and redo of
// whole steps, and resume of what was cut off.
#pragma once

#include <functional>

#include "control/options.h"

// A write verb's body: planned (its reads reach the card, its writes are
// kept), journaled, then written; without a journal where the user says so.
void journaled(const Options& o, const std::function<void()>& body);

// Said by every verb but history, before its work: a write verb that was
// cut off on this card; a write verb other than resume and undo waits
// for one of them (--force writes all the same).
void cut_off_notice(const Options& o);

// The history the card in the reader is on, "" for none.
std::string this_card_chain();
struct CardHistory;
// ... itself (found once a run, from the card's bytes), or nullptr.
CardHistory* this_history();

int verb_resume(const Options& o);
int verb_undo(const Options& o);
int verb_redo(const Options& o);
