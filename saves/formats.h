// The formats of save and card files, one unit each behind this one
// interface, and the table that finds them: by a file's content and size
// (never by its name alone), by the name given to --to, or by an output
// file's name. The next format is one more unit and one line in the table.
#pragma once

#include <string>
#include <vector>

#include "saves/model.h"

enum FormatKind { FORMAT_SAVE, FORMAT_CARD };

struct Format {
    const char* name;   // for --to, info and --json
    const char* title;  // for people
    FormatKind kind;
    const char* extensions;  // the file names that ask for it as an output, space-separated
    // Whether a file's content and size are this format's.
    bool (*recognises)(const Bytes& file);
    // Exactly one of each pair is set, by kind; a writer may be missing.
    bool (*read_save)(const Bytes& file, const std::string& file_name, Save* save, std::string* error);
    bool (*read_card)(const Bytes& file, Card* card, std::string* error);
    void (*write_save)(const Save& save, Bytes* out);
    void (*write_card)(const Card& card, Bytes* out);
    // Why a format without a writer cannot be written.
    const char* read_only_why = nullptr;
};

extern const Format FORMAT_SOFT;
extern const Format FORMAT_MCS;
extern const Format FORMAT_PSX;
extern const Format FORMAT_RAW_SAVE;
extern const Format FORMAT_RAW_CARD;
extern const Format FORMAT_GME;
extern const Format FORMAT_VGS;
extern const Format FORMAT_VMP;
extern const Format FORMAT_PSV;

const Format* format_of_content(const Bytes& file);
const Format* format_named(const std::string& name);
// MC_ONE.DAT and *.dat, *.mcs, ...; a name without an extension is a raw
// save's. Null for an extension no format takes.
const Format* format_for_output(const std::string& path);
// Every format's name, for messages; and the file names that ask for a
// format of `kind` as an output (".mcr, .mcd, ..."), for messages and help.
std::string format_names();
std::string format_extensions(FormatKind kind);
// The formats of `kind` that can be written, in the table's order: the one
// list every help, message and page offers them from.
std::vector<const Format*> formats_written(FormatKind kind);

// What the formats share.
bool bytes_at(const Bytes& file, std::size_t at, const char* text);
// A card image of CARD_BYTES after `header` bytes; and the writer's side:
// `header` bytes starting with `mark`, zeros after it, then the image.
// A little-endian number of `bytes` bytes at `at`.
bool card_behind_header(const Bytes& file, std::size_t header, Card* card);
void header_then_card(const Card& card, const char* mark, std::size_t header, Bytes* out);
std::uint32_t number_at(const Bytes& file, std::size_t at, std::size_t bytes);
// Whether a file begins with a frame whose state is one of a save's blocks
// (the first byte of MCS and soft files).
bool starts_with_directory_frame(const Bytes& file);
// A save or card file read whole, in one read; false with *error (the
// system's reason, or that it is too large for either).
bool read_whole_file(const std::string& path, Bytes* bytes, std::string* error);
// A file written whole: built beside `path` and put in place only when
// complete; a `card` image under the card lock a qor run holds (refused
// while a run holds it). False with *error (the system's reason), and
// `path` is then as it was. One output at a time (the host's).
bool write_whole_file(const std::string& path, const Bytes& bytes, bool card, std::string* error);
// The last part of a path, without its directories.
std::string base_name(const std::string& path);
