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

// A card backup in the library, once per distinct content: the path, and
// whether the content was there already.
bool library_backup(const std::vector<std::uint8_t>& image, const std::string& link, std::string* path, bool* existed,
                    std::string* why);

// The backups in the library, as they were made: the file, the card it
// came from, when, and the image.
struct LibraryBackup {
    std::string file;
    std::string link;
    long long time = 0;
    Card card;
};
// Those that are no whole card image go into *refused as "FILE: why".
std::vector<LibraryBackup> library_backups(std::vector<std::string>* refused);
