// `qor-save info`: what one file holds, as text for people (with each
// save's first icon frame beside it at a terminal that shows colour) or as
// one JSON object on one line for scripts.
#pragma once

#include <string>
#include <vector>

#include "saves/diff.h"
#include "saves/formats.h"

// One save as info shows it: where a card has it, its first block.
struct SaveEntry {
    unsigned block;  // 0 for a single save
    Save save;
    std::vector<std::string> faults;
    Bytes comment;  // a DexDrive card's comment of the block, where it has one
};

// Names, titles and comments go through the console's display rules at a
// terminal and as UTF-8 elsewhere; `faults` are the file's own.
void print_info_text(const std::string& file, const Format& format, const std::vector<SaveEntry>& saves,
                     const std::vector<std::string>& faults, bool icons);
// One save as the JSON object info --json gives it (without a line feed),
// with its title and icon frames as hex where they are given.
std::string save_json(const SaveEntry& entry, const std::string& icon_hex = "");
// A save's title (where frame 0 has the "SC" mark), region and product.
std::string save_title_utf8(const Save& save);
std::string save_title_bytes(const Save& save);
void print_card_text(const std::string& text);
void print_card_text(const std::uint8_t* bytes, std::size_t length);

void print_info_json(const std::string& file, const Format& format, const std::vector<SaveEntry>& saves,
                     const std::vector<std::string>& faults);

// What diff found, for people ("+ NAME  (2 blocks)" added, "- " removed,
// "~ " changed, then a count of each) or as one JSON object on one line
// ("same", and the "added", "removed" and "changed" saves as info shows
// them; a changed one with its "before" and "after").
void print_save_differences(const std::vector<SaveDifference>& differences, unsigned same, bool json);
