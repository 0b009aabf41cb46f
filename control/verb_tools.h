// What the command line's verbs share: a refusal in one line, the question
// before a card write, whole files in and out, the card's directory and a
// save found on it by its block or name, the card this run is on, and the
// whole card read into an image.
#pragma once

#include <cstdint>
#include <string>

#include "control/options.h"
#include "saves/model.h"

// A file, a save or the link at fault: one line, and the run's status.
[[noreturn]] void refuse(const std::string& what, const std::string& why, int status);

// Every file is read whole, in one read, as qor-save reads it; and written
// whole, put in place only when complete (a card image under its lock).
Bytes read_whole(const std::string& path);
void write_whole(const std::string& path, const Bytes& bytes, bool card);
// Whether `path` can be written, found out before the card is read for it:
// an output begun there and dropped again, which leaves nothing behind.
void check_target(const std::string& path, bool card);
// Standard input read to its end (a card from a pipe), at most a card
// file's size and a little more.
Bytes read_standard_input();

// Writing the card: asked at a terminal; through a pipe only with --yes. A
// "no" ends the run with EXIT_OK and "nothing was written".
void confirm_card_write(const Options& o, const std::string& what);
// Whether the progress bar shows: at a terminal, unless --quiet.
bool progress_shown(const Options& o);

// The card's directory frames 1 to 15 and, with `titles`, each save's
// title frame, in a card image that holds nothing else.
Card read_directory(bool titles);
// A write given --if-directory goes on only where the card's directory has
// that digest: else "the card changed since the page read it" and
// EXIT_SETUP, nothing written. The frames read are the run's to keep.
void check_directory_digest(const Options& o);
// SAVE: a first block 1 to 15, or a save's name on the card.
std::uint8_t find_block(const std::string& save);
// The whole card, block by block, with the progress bar.
Card read_whole_card(const Options& o);

// The card this run is on, as journals and backups name it.
std::string card_link();
// A library time for people: "2027-01-03 22:06:02".
std::string when_text(long long time);
