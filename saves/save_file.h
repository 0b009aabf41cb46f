// One save read from a file, with every check that qor's import and
// qor-save's convert make, in two steps so that each program can add its
// own between them (which options go with which kind of file): the file
// read whole and its format found; then its save, a save file's own or one
// save of a card file. Each program words a fault in its own way and ends
// with its own status.
#pragma once

#include <string>

#include "saves/formats.h"

enum SaveFileFault {
    SAVE_FILE_OK,
    SAVE_FILE_UNREADABLE,  // cannot be read whole (why: the system's reason)
    SAVE_FILE_UNKNOWN,     // no format's content
    SAVE_FILE_WHOLE_CARD,  // a card file, and no save of it chosen (its card is read)
    SAVE_FILE_CHOICE,      // the chosen save is not on the card (why: a usage line)
    SAVE_FILE_BROKEN,      // the file or the save cannot be read (why)
    SAVE_FILE_FAULTY,      // a save file whose save has a fault (why: the first)
    SAVE_FILE_LONG_NAME,   // a name longer than a directory frame holds (why)
};

struct SaveFile {
    std::string path;
    Bytes bytes;
    const Format* format = nullptr;
    Card card;  // a card file's card, once read
    Save save;
    std::string why;
};

SaveFileFault save_file_open(const std::string& path, SaveFile* file);
// `choice`: a card file's save, its first block or its name; `as`: the
// name of a raw save (else the file's own name names it).
SaveFileFault save_file_save(const std::string& choice, const std::string& as, SaveFile* file);
