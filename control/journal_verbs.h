// Write ahead, then write: how every write verb of the command line runs
// (planned, journaled, then written), the notice of a write verb that was
// cut off on this card (and the refusal to write over it), and the verbs
// that finish one (resume) or take back the last (undo).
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

int verb_resume(const Options& o);
int verb_undo(const Options& o);
