// What the library holds, for people and scripts: backups and journals,
// newest first (qor history), and the whole card put into it (qor backup
// with no file).
#pragma once

#include <string>

#include "control/journal.h"
#include "control/options.h"

int verb_history(const Options& o);
int backup_to_library(const Options& o);
// A step's changes as JSON: [{"change":"added","name":..,"title":..},..].
std::string step_changes_json(const Journal& step);
// Where the card in the reader stands on its history, for the page (list
// --json --blocks): {"history":{"chain":..,"undo":STEP,"redo":STEP,
// "cut_off":STEP,"cut_off_move":"undo"|"redo"|""}}, each STEP
// {"step":"the import of ..","verb":..,"changes":[..]} and there only
// where undo, redo or resume has that step to move.
std::string this_card_moves_json();
