// The journal of one step of a card's history, and its file in the
// library; and the record of a move (an undo or a redo of a step) while
// it runs.
//
// A write verb first runs as a plan (control/journal_plan.cpp): its reads
// reach the card, its writes are only recorded (a frame written twice
// keeps its last bytes). Then the old bytes of every frame the plan writes
// are read (where the run does not know them already), the frames that
// would not change are dropped, and the journal (link, verb, time, the
// card's history it continues, what it changes, and each frame's old and
// new bytes, with a checksum) is written, synced and renamed into place;
// only then are the frames written, each as every write is (verified,
// with --tries), in the plan's order. A verb that changes nothing makes
// no step.
//
// A step's state is its file's suffix, changed by one rename:
// TIME-NNN-VERB.open while it is written (cut off, if a run finds it so),
// .journal done, .undone, .redone, .abandoned (cut off and passed over
// with --force: never finished over later work), .dropped (undone, then a
// new write took its place). An undo or redo of a step is a move:
// TIME-NNN-undo.move (or -redo) names the step and exists while the move
// runs; a run that finds one finds a cut-off move. FILE.written beside an
// open step or move counts the frames written so far.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/shared.h"

struct JournalFrame {
    FrameAddress address;
    std::uint8_t old_bytes[FRAME_BYTES];
    std::uint8_t new_bytes[FRAME_BYTES];
};

enum StepState : std::uint8_t {
    STEP_OPEN,  // being written, or cut off
    STEP_DONE,
    STEP_UNDONE,
    STEP_REDONE,
    STEP_ABANDONED,
    STEP_DROPPED,
};
// "cut off", "done", "undone", "redone", "abandoned", "dropped".
const char* step_state_word(StepState state);

// One change to the card's saves a step makes, for history.
struct StepChange {
    char kind;  // '+' added, '-' removed, '~' changed
    std::string name;
    std::string title;  // the card's bytes
};

struct Journal {
    std::string stem;    // its name in the library without the state's suffix
    std::string link;    // the card's link when it was made, with the image's path on the simulated card
    std::string verb;    // the verb and its arguments, as given
    std::string chain;   // the card's history it belongs to
    std::string parent;  // the stem of the step before it in that history, "" for the first
    long long time = 0;  // seconds since 1970, when it was made
    StepState state = STEP_OPEN;
    std::vector<StepChange> changes;
    std::vector<JournalFrame> frames;
    unsigned written = 0;  // of an open step: frames known written
    bool written_known = false;
};

// A move of a step while it runs: an undo (to the step's old bytes) or a
// redo (to its new bytes).
struct Move {
    std::string stem;
    std::string step;  // the stem of the step it moves
    bool undo = true;
    long long time = 0;
    unsigned written = 0;
    bool written_known = false;
};

struct KnownFrames;
// The plan: from plan_begin, writes are recorded, not made; reads reach
// the card once a frame (a frame the plan wrote reads as written). plan_end
// gives what the plan would write, in order, with the old bytes known so
// far, and the card's frames as the plan knew them (read, or known to the
// run before it).
void plan_begin();
std::vector<JournalFrame> plan_end(std::vector<bool>* old_known, KnownFrames* card);

// A name for a new history, unlike any other.
std::string journal_new_chain();

// The step in the library, open, made durable before the first card
// write; false with *why where the library cannot be written.
bool journal_write(Journal* journal, std::string* why);
// The step's state changed (its file renamed), and the count of its
// frames written so far while it is open.
void journal_set_state(Journal* journal, StepState state);
void journal_note_written(const std::string& stem, unsigned frames);
// The step's file removed from the library (an old one, pruned); its
// file's name as it stands now.
void journal_remove(const Journal& journal);
std::string journal_file(const Journal& journal);

// A move, made durable before its first write, and removed once the step
// it moves has its new state.
bool move_write(Move* move, std::string* why);
void move_remove(const Move& move);

// Every step and every move in the library; those that cannot be read go
// into *refused as "FILE: why".
void journals_in_library(std::vector<Journal>* steps, std::vector<Move>* moves, std::vector<std::string>* refused);
// A step's file read whole and checked (`file` with its suffix); false
// with *why. journal_parse does the same on the file's bytes.
bool journal_read(const std::string& file, Journal* journal, std::string* why);
bool journal_parse(const std::vector<std::uint8_t>& bytes, const std::string& file, Journal* journal, std::string* why);
// A move's file's bytes read and checked.
bool move_parse(const std::vector<std::uint8_t>& bytes, const std::string& stem, Move* move, std::string* why);
