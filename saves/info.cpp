// The save's facts come from its first block: the name (B, a region letter,
// the ten-character product code, then the game's own: region and product
// only where the name has that form), the title frame
// (frame 0: "SC", the icon flag, the block count, 64 bytes of Shift-JIS
// title, the 16-colour palette at byte 96) and the first icon frame (frame
// 1: 16 x 16 pixels of 4 bits, the low nibble the left pixel). An icon is
// drawn in 16 columns and 8 rows of half blocks, the upper pixel as the
// foreground colour, the lower as the background, in 24-bit colour; a
// transparent pixel (palette value 0) is left blank. Title and icon are
// shown where frame 0 carries the "SC" mark (in either case); a save is a save without it.
// No byte of a card reaches the output raw: at a terminal the console's
// display rules show it, elsewhere it is UTF-8.
#include "saves/info.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

#include "host/terminal.h"
#include "saves/icon.h"

namespace {

constexpr std::size_t TITLE_AT = 4;
constexpr std::size_t TITLE_CHARS = 64;
constexpr const char* UPPER_HALF = "\u2580";
constexpr const char* LOWER_HALF = "\u2584";
constexpr const char* COLOUR_OFF = "\x1b[0m";

std::string region_of(const std::string& name) {
    if (save_code(name).empty()) return "";
    switch (name[1]) {
        case 'I': return "Japan";
        case 'A': return "the Americas";
        case 'E': return "Europe";
        default: return "";
    }
}

std::string product_of(const std::string& name) { return save_code(name); }

const std::uint8_t* title_frame(const Save& save) { return save.data.data(); }

bool has_mark(const Save& save) { return save_has_title_mark(save); }

std::size_t title_length(const Save& save) {
    if (!has_mark(save)) return 0;
    std::size_t n = 0;
    while (n < TITLE_CHARS && title_frame(save)[TITLE_AT + n] != 0) ++n;
    return n;
}

// A pixel of the first icon frame as 0xRRGGBB, or -1 where it is transparent.
long pixel(const Icon& icon, unsigned x, unsigned y) {
    const std::uint8_t index = icon.pixels[0][y * ICON_SIZE + x];
    return icon.transparent[index] ? -1 : static_cast<long>(icon.colours[index]);
}

std::string colour(const char* layer, long rgb) {
    char text[32];
    std::snprintf(text, sizeof text, "\x1b[%s;2;%ld;%ld;%ldm", layer, (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF,
                  rgb & 0xFF);
    return text;
}

std::string icon_row(const Icon& icon, unsigned row) {
    std::string out;
    for (unsigned x = 0; x < ICON_SIZE; ++x) {
        const long top = pixel(icon, x, row * 2);
        const long bottom = pixel(icon, x, row * 2 + 1);
        if (top < 0 && bottom < 0) {
            out += " ";
        } else if (bottom < 0) {
            out += colour("38", top) + UPPER_HALF + COLOUR_OFF;
        } else if (top < 0) {
            out += colour("38", bottom) + LOWER_HALF + COLOUR_OFF;
        } else {
            out += colour("38", top) + colour("48", bottom) + UPPER_HALF + COLOUR_OFF;
        }
    }
    return out;
}

std::string utf8_of(const std::string& text) {
    return text_as_utf8(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// A comment's bytes up to its NUL.
std::size_t comment_length(const Bytes& comment) {
    std::size_t n = 0;
    while (n < comment.size() && comment[n] != 0) ++n;
    return n;
}

using Json = nlohmann::ordered_json;

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json utf8_list(const std::vector<std::string>& items) {
    Json list = Json::array();
    for (const std::string& item : items) list.push_back(utf8_of(item));
    return list;
}

Json save_object(const SaveEntry& e) {
    const std::string name = save_name(e.save);
    Json j = Json::object();
    if (e.block != 0) j["block"] = e.block;
    j["name"] = utf8_of(name);
    j["region"] = region_of(name);
    j["product"] = utf8_of(product_of(name));
    j["blocks"] = save_blocks(e.save);
    j["title"] = save_title_utf8(e.save);
    if (comment_length(e.comment) != 0) j["comment"] = text_as_utf8(e.comment.data(), comment_length(e.comment));
    j["faults"] = utf8_list(e.faults);
    return j;
}

}  // namespace

// Card bytes as text: through the display rules at a terminal, as UTF-8
// into a pipe or file.
void print_card_text(const std::uint8_t* bytes, std::size_t length) {
    if (console_is_terminal()) {
        for (std::size_t i = 0; i < length; ++i) print_text_byte(bytes[i]);
        print_text_end();
    } else {
        std::fputs(text_as_utf8(bytes, length).c_str(), stdout);
    }
}

void print_card_text(const std::string& text) {
    print_card_text(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::string save_title_utf8(const Save& save) { return text_as_utf8(title_frame(save) + TITLE_AT, title_length(save)); }

std::string save_title_bytes(const Save& save) {
    return std::string(reinterpret_cast<const char*>(title_frame(save) + TITLE_AT), title_length(save));
}

std::string save_json(const SaveEntry& e, const std::string& icon_hex) {
    Json j = save_object(e);
    if (!icon_hex.empty()) j["icon"] = icon_hex;
    return dump(j);
}

void print_info_text(const std::string& file, const Format& format, const std::vector<SaveEntry>& saves,
                     const std::vector<std::string>& faults, bool icons) {
    print_card_text(file);
    std::printf(": %s\n", format.title);
    for (const std::string& fault : faults) std::printf("  fault: %s\n", fault.c_str());
    if (saves.empty()) std::printf("  no saves\n");
    for (const SaveEntry& entry : saves) {
        const std::string name = save_name(entry.save);
        const unsigned blocks = save_blocks(entry.save);
        Icon picture;
        const bool icon = icons && save_icon(entry.save, &picture);
        const unsigned rows = icon ? ICON_SIZE / 2 : 3;
        for (unsigned row = 0; row < rows; ++row) {
            std::printf("  %s", icon ? (icon_row(picture, row) + "  ").c_str() : "");
            if (row == 0) {
                if (entry.block != 0) std::printf("block %u: ", entry.block);
                print_card_text(name);
                std::printf("\n");
            } else if (row == 1) {
                const std::string region = region_of(name);
                if (!region.empty()) std::printf("%s, %s, ", region.c_str(), product_of(name).c_str());
                std::printf("%u block%s\n", blocks, blocks == 1 ? "" : "s");
            } else if (row == 2) {
                print_card_text(title_frame(entry.save) + TITLE_AT, title_length(entry.save));
                std::printf("\n");
            } else {
                std::printf("\n");
            }
        }
        if (comment_length(entry.comment) != 0) {
            std::printf("  comment: ");
            print_card_text(entry.comment.data(), comment_length(entry.comment));
            std::printf("\n");
        }
        for (const std::string& fault : entry.faults) {
            std::printf("  fault: ");
            print_card_text(fault);  // a fault may quote a name
            std::printf("\n");
        }
    }
}

void print_info_json(const std::string& file, const Format& format, const std::vector<SaveEntry>& saves,
                     const std::vector<std::string>& faults) {
    Json list = Json::array();
    for (const SaveEntry& entry : saves) list.push_back(save_object(entry));
    const Json j = {{"file", utf8_of(file)}, {"format", format.name}, {"saves", list}, {"faults", utf8_list(faults)}};
    std::printf("%s\n", dump(j).c_str());
}

namespace {

// What differs between two saves of one name: their block counts, their
// data, their directory frames (links and checksums apart), or both.
std::string what_differs(const Save& a, const Save& b) {
    if (save_blocks(a) != save_blocks(b)) return "blocks";
    const bool data = a.data != b.data;
    Save same_data = b;
    same_data.data = a.data;
    const bool directory = !saves_alike(a, same_data);
    return data && directory ? "data and directory" : data ? "data" : "directory";
}

}  // namespace

void print_save_differences(const std::vector<SaveDifference>& differences, unsigned same, bool json) {
    const auto object = [](const Save* save) { return save_object(SaveEntry{0, *save, {}, {}}); };
    if (json) {
        Json added = Json::array();
        Json removed = Json::array();
        Json changed = Json::array();
        for (const SaveDifference& d : differences) {
            if (d.kind == DIFF_ADDED) added.push_back(object(d.after));
            if (d.kind == DIFF_REMOVED) removed.push_back(object(d.before));
            if (d.kind == DIFF_CHANGED)
                changed.push_back({{"name", utf8_of(d.name)},
                                   {"differs", what_differs(*d.before, *d.after)},
                                   {"before", object(d.before)},
                                   {"after", object(d.after)}});
        }
        const Json j = {{"same", same}, {"added", added}, {"removed", removed}, {"changed", changed}};
        std::printf("%s\n", dump(j).c_str());
        return;
    }
    const auto blocks = [](const Save* save) {
        return std::to_string(save_blocks(*save)) + (save_blocks(*save) == 1 ? " block" : " blocks");
    };
    for (const SaveDifference& d : differences) {
        std::printf("%c ", d.kind == DIFF_ADDED ? '+' : d.kind == DIFF_REMOVED ? '-' : '~');
        print_card_text(d.name);
        const std::string title = save_title_bytes(d.kind == DIFF_ADDED ? *d.after : *d.before);
        if (!title.empty()) {
            std::printf("  ");
            print_card_text(title);
        }
        if (d.kind == DIFF_CHANGED) {
            const std::string differs = what_differs(*d.before, *d.after);
            const std::string how = differs == "blocks" ? blocks(d.before) + " -> " + blocks(d.after)
                                    : differs == "directory"
                                        ? blocks(d.before) + ", the same data, another directory frame"
                                        : blocks(d.before) + ", other " + differs;
            std::printf("  (%s)\n", how.c_str());
        } else {
            std::printf("  (%s)\n", blocks(d.kind == DIFF_ADDED ? d.after : d.before).c_str());
        }
    }
    std::printf(
        "%u the same, %zu added, %zu removed, %zu changed\n", same,
        static_cast<std::size_t>(std::count_if(differences.begin(), differences.end(),
                                               [](const SaveDifference& d) { return d.kind == DIFF_ADDED; })),
        static_cast<std::size_t>(std::count_if(differences.begin(), differences.end(),
                                               [](const SaveDifference& d) { return d.kind == DIFF_REMOVED; })),
        static_cast<std::size_t>(std::count_if(differences.begin(), differences.end(),
                                               [](const SaveDifference& d) { return d.kind == DIFF_CHANGED; })));
}
