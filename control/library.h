// The library: the folder that keeps the journals of the command line's
// write verbs and the card backups (QOR_LIBRARY, by default the XDG data
// folder's "qor"), the names of its files, and the backups themselves. A
// backup is card-TIME-NNN-HASH.mcr (the raw image, once per distinct
// content), with the card it came from in card-TIME-NNN-HASH.mcr.link;
// TIME is the local second it was made and NNN orders the files (journals
// and backups alike) made in one second.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "saves/model.h"

// A time in local time, as strftime's `format` gives it.
std::string local_time_text(long long time, const char* format);

// The library's folder: QOR_LIBRARY, else $XDG_DATA_HOME/qor, else
// ~/.local/share/qor; and a file in it.
std::string library_folder();
std::string in_library(const std::string& name);

// The stamp of the next file made at `time`: "TIME-NNN", NNN above every
// other file of that second; and the NNN and the time a file's name
// carries (0 where it carries none).
std::string library_next_stamp(long long time);
unsigned library_sequence_of(std::string name);
long long library_time_of(const std::string& name);
bool ends_with(const std::string& s, const std::string& end);
// A library file read whole; false where it cannot be.
bool library_read(const std::string& name, std::vector<std::uint8_t>* bytes);

// A card backup in the library, once per distinct content, with a label
// where one is given (FILE.label; a second backup of the content labels it
// anew): the path, and whether the content was there already.
struct BackupOf {
    std::string link;   // the card's link
    std::string chain;  // the card's history, where it has one
    std::string label;
};
bool library_backup(const std::vector<std::uint8_t>& image, const BackupOf& of, std::string* path, bool* existed,
                    std::string* why);

// The backups in the library: the file, the card it came from, when, its
// label, its number (the oldest is 1, as history shows it) and the image.
struct LibraryBackup {
    std::string file;
    std::string link;
    std::string label;
    std::string chain;
    long long time = 0;
    unsigned number = 0;
    Card card;
};
// Those that are no whole card image go into *refused as "FILE: why".
std::vector<LibraryBackup> library_backups(std::vector<std::string>* refused);
// The backup a number or a file's name in the library names ("3",
// "card-20270103-...mcr"); false where none does.
bool library_backup_named(const std::string& what, std::string* path);
