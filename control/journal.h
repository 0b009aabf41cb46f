// The journal of one write verb, and its file in the library.
//
// A write verb first runs as a plan (control/journal_plan.cpp): its reads
// reach the card, its writes are only recorded (a frame written twice
// keeps its last bytes). Then the old bytes of every frame the plan writes
// are read (where the plan has not read them already), the journal (link,
// verb, time, and each frame's old and new bytes, with a checksum) is
// written, synced and renamed into place, and only then are the frames
// written, each as every write is (verified, with --tries), in the plan's
// order. The journal is marked done when the verb completes. A journal is
// for one card: each frame it names must hold its old or its new bytes
// there, or it is refused.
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

struct Journal {
    std::string file;    // its name in the library
    std::string link;    // the card it is for: the link, and the image's path on the simulated card
    std::string verb;    // the verb and its arguments, as given
    std::string undoes;  // the journal an undo takes back, or ""
    long long time = 0;  // seconds since 1970, when it was made
    bool done = false;
    std::vector<JournalFrame> frames;
    unsigned written = 0;  // frames known written, for the word on a cut-off one
};

// The plan: from plan_begin, writes are recorded, not made; reads reach
// the card (a frame the plan wrote reads as written). plan_end gives what
// the plan would write, in order, with the old bytes known so far.
void plan_begin();
std::vector<JournalFrame> plan_end(std::vector<bool>* old_known);

// The journal in the library, made durable before the first card write;
// false with *why where the library cannot be written.
bool journal_write(Journal* journal, std::string* why);
// The journal marked done, or the frames known written so far.
void journal_done(const Journal& journal);
void journal_note_written(const Journal& journal, unsigned frames);

// Every journal in the library (or the cut-off ones alone), newest first;
// those that cannot be read go into *refused as "FILE: why".
std::vector<Journal> journals_in_library(std::vector<std::string>* refused, bool open_only);
// A journal read whole and checked; false with *why.
bool journal_read(const std::string& file, Journal* journal, std::string* why);
// Completed journals beyond the newest JOURNALS_KEPT of one card are
// removed; cut-off ones and backups never are.
constexpr unsigned JOURNALS_KEPT = 20;
void journals_prune(const std::string& link);
