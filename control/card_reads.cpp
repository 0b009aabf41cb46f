// The verbs that only read the card: list, diff, backup and export, each
// reading of the card only what it needs (the directory and the title
// frames for a listing; the blocks of a save for its export).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/hex.h"
#include "base/shared.h"
#include "card/block.h"
#include "card/chain.h"
#include "card/layout.h"
#include "commands/common.h"
#include "commands/soft_export.h"
#include "control/card_verbs.h"
#include "control/history.h"
#include "control/verb_tools.h"
#include "host/files.h"
#include "host/terminal.h"
#include "link/frame.h"
#include "saves/diff.h"
#include "saves/formats.h"
#include "saves/games.h"
#include "saves/icon.h"
#include "saves/info.h"
#include "saves/json.h"
#include "saves/soft_file.h"

namespace {

constexpr int EXIT_DIFFERENT = 1;  // diff: the saves differ, as diff(1) says

SaveEntry entry_of(const Card& card, unsigned b) {
    SaveEntry entry{b, {}, card_faults(card, b), {}};
    std::string broken;
    if (!save_from_card(card, b, &entry.save, &broken)) {
        entry.save.frames.assign(1, Frame{});
        std::memcpy(entry.save.frames[0].data(), card_frame(card, b), FRAME_BYTES);
        entry.save.data.assign(card_frame(card, b * FRAMES_PER_BLOCK),
                               card_frame(card, b * FRAMES_PER_BLOCK) + BLOCK_BYTES);
    }
    return entry;
}

// With --icons: each save's title frame and the icon frames after it, read
// into the card image, and given as hex after the save's JSON.
std::string icon_hex(Card* card, unsigned b) {
    std::uint8_t* first = card->image.data() + b * BLOCK_BYTES;
    const unsigned frames = icon_frames_named(first);
    for (unsigned k = 1; k <= frames; ++k) {
        read_frame(block_frame_address(static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(k)));
        std::memcpy(first + k * FRAME_BYTES, frame_buffer, FRAME_BYTES);
    }
    return hex_of(first, (frames + 1) * FRAME_BYTES);
}

// The first block of the save each block belongs to, or 0.
std::vector<unsigned> owners(const Card& card) {
    std::vector<unsigned> owner(BLOCKS, 0);
    for (unsigned b = FIRST_DATA_BLOCK; b <= LAST_DATA_BLOCK; ++b) {
        if (card_frame(card, b)[DIR_STATE] != DIR_TOP) continue;
        std::vector<std::uint8_t> blocks;
        chain_walk(card.image.data(), BLOCKS, static_cast<std::uint8_t>(b), &blocks);
        for (const std::uint8_t c : blocks) {
            if (owner[c] == 0) owner[c] = b;
        }
    }
    return owner;
}

// A title cut to `columns` as a terminal shows it (a Shift-JIS pair two
// columns wide), with "..." where it was cut.
std::string title_to_fit(const std::string& title, std::size_t columns) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < title.size(); ++i) {
        const auto c = static_cast<unsigned char>(title[i]);
        const bool pair = ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) && i + 1 < title.size();
        width += pair ? 2 : 1;
        i += pair ? 1 : 0;
    }
    if (width <= columns) return title;
    std::string cut;
    width = 0;
    constexpr std::size_t ELLIPSIS = 3;
    for (std::size_t i = 0; i < title.size();) {
        const auto c = static_cast<unsigned char>(title[i]);
        const std::size_t n = ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) && i + 1 < title.size() ? 2 : 1;
        if (width + n + ELLIPSIS > columns) break;
        cut += title.substr(i, n);
        width += n;
        i += n;
    }
    return cut + "...";
}

void print_save_line(const SaveEntry& entry) {
    const unsigned blocks = save_blocks(entry.save);
    const int head = std::printf("%2u  save     %2u block%s  ", entry.block, blocks, blocks == 1 ? " " : "s");
    const std::string name = save_name(entry.save);
    print_card_text(name);
    std::printf("  ");
    // At a terminal the line fits its width; elsewhere (and in --json) the
    // title is whole.
    const unsigned columns = console_columns();
    const std::size_t used = static_cast<std::size_t>(head) + name.size() + 2;
    const std::string title = save_title_bytes(entry.save);
    print_card_text(columns == 0 ? title : title_to_fit(title, columns > used + 4 ? columns - used - 1 : 4));
    std::printf("\n");
    for (const std::string& fault : entry.faults) std::printf("    fault: %s\n", fault.c_str());
}

void print_other_block(const Card& card, unsigned b, unsigned owner) {
    const std::uint8_t state = card_frame(card, b)[DIR_STATE];
    const bool in_use = state_in_use(state);
    const bool free = (state & DIR_STATE_GROUP) == DIR_FREE;
    if (in_use && owner != 0) {
        std::printf("%2u  part of the save at block %u\n", b, owner);
        return;
    }
    if (state == DIR_DELETED_TOP) {
        std::printf("%2u  free (a deleted save's: ", b);
        print_card_text(directory_name(card_frame(card, b)));
        std::printf("; qor undelete %u may bring it back)\n", b);
        return;
    }
    std::printf("%2u  %s\n", b,
                free     ? (state == DIR_FREE ? "free" : "free (a deleted save's)")
                : in_use ? "part of no save"
                         : "unknown state");
}

// A block that starts no save, for list --json --blocks: "free", "deleted"
// (a save the console deleted starts there: its name), "part" (of the save
// at block "of"), "orphan" (in use by no save) or "unknown" (its state).
std::string other_block_json(const Card& card, unsigned b, unsigned owner) {
    const std::uint8_t state = card_frame(card, b)[DIR_STATE];
    std::vector<JsonField> fields{json_number("block", b)};
    if (state_in_use(state) && owner != 0) {
        fields.push_back(json_text("state", "part"));
        fields.push_back(json_number("of", owner));
    } else if (state == DIR_DELETED_TOP) {
        fields.push_back(json_text("state", "deleted"));
        fields.push_back(json_card_text("name", directory_name(card_frame(card, b))));
    } else if ((state & DIR_STATE_GROUP) == DIR_FREE) {
        fields.push_back(json_text("state", "free"));
    } else {
        fields.push_back(json_text("state", state_in_use(state) ? "orphan" : "unknown"));
        fields.push_back(json_number("byte", state));
    }
    return json_object(fields);
}

// The card's saves, with the first frame of each, for a diff: a save that
// the file holds by the same name and block count is read whole.
std::vector<Save> card_saves_against(const Card& directory, const std::vector<Save>& theirs, bool* broken) {
    std::vector<Save> ours;
    for (unsigned b = FIRST_DATA_BLOCK; b <= LAST_DATA_BLOCK; ++b) {
        if (card_frame(directory, b)[DIR_STATE] != DIR_TOP) continue;
        std::vector<std::uint8_t> blocks;
        if (chain_walk(directory.image.data(), BLOCKS, static_cast<std::uint8_t>(b), &blocks) != CHAIN_LAST) {
            std::fprintf(stderr, "qor: the card's save at block %u: not compared, its chain of blocks is broken\n", b);
            *broken = true;
            continue;
        }
        Save save;
        for (const std::uint8_t c : blocks) {
            save.frames.emplace_back();
            std::memcpy(save.frames.back().data(), card_frame(directory, c), FRAME_BYTES);
        }
        save.data.assign(blocks.size() * BLOCK_BYTES, 0);
        std::memcpy(save.data.data(), card_frame(directory, b * FRAMES_PER_BLOCK), FRAME_BYTES);
        // The n-th save of its name pairs with the file's n-th.
        unsigned n = 0;
        for (const Save& s : ours) n += save_name(s) == save_name(save) ? 1U : 0U;
        const Save* pair = nullptr;
        for (const Save& s : theirs) {
            if (save_name(s) == save_name(save) && n-- == 0) pair = &s;
        }
        if (pair != nullptr && save_blocks(*pair) == save_blocks(save)) {
            for (std::size_t k = 0; k < blocks.size(); ++k) {
                read_block(blocks[k]);
                std::memcpy(save.data.data() + k * BLOCK_BYTES, block_buffer, BLOCK_BYTES);
            }
        }
        ours.push_back(save);
    }
    return ours;
}

}  // namespace

int verb_list(const Options& o) {
    Card card = read_directory(true);
    const std::vector<unsigned> owner = owners(card);
    for (unsigned b = FIRST_DATA_BLOCK; b <= LAST_DATA_BLOCK; ++b) {
        const std::uint8_t state = card_frame(card, b)[DIR_STATE];
        if (state == DIR_TOP) {
            const std::string icon = o.icons ? icon_hex(&card, b) : "";
            const SaveEntry entry = entry_of(card, b);
            if (o.json) {
                std::printf("%s\n", save_json(entry, icon).c_str());
            } else {
                print_save_line(entry);
            }
        } else if (!o.json) {
            print_other_block(card, b, owner[b]);
        } else if (o.blocks) {
            std::printf("%s\n", other_block_json(card, b, owner[b]).c_str());
        }
    }
    if (o.blocks) {
        std::printf("%s\n", this_card_moves_json().c_str());
        std::printf("%s\n", json_object({json_text("directory", directory_digest(card.image.data()))}).c_str());
    }
    return EXIT_OK;
}

// The card's saves against a file's, reading of the card only what the
// comparison needs: the directory, each save's title frame, and the blocks
// of a save that the file holds by the same name and block count.
int verb_diff(const Options& o) {
    const std::string& file = o.operands[0];
    std::vector<Save> theirs;
    std::vector<std::string> broken;
    std::string error;
    if (!saves_in_file(read_whole(file), file, &theirs, &broken, &error)) refuse(file, error, EXIT_FILE_OPEN);
    for (const std::string& why : broken)
        std::fprintf(stderr, "qor: %s: not compared, a broken save at %s\n", file.c_str(), why.c_str());
    bool card_broken = false;
    const std::vector<Save> ours = card_saves_against(read_directory(true), theirs, &card_broken);
    unsigned same = 0;
    const std::vector<SaveDifference> differences = diff_saves(ours, theirs, &same);
    print_save_differences(differences, same, o.json);
    // A save that could not be compared leaves the answer open, as qor-save
    // diff says of a broken save.
    if (card_broken || !broken.empty()) return EXIT_BAD_CHAIN;
    return differences.empty() ? EXIT_OK : EXIT_DIFFERENT;
}

int verb_backup(const Options& o) {
    if (o.operands.empty()) return backup_to_library(o);
    const std::string& file = o.operands[0];
    // "-": the raw image on standard output, for a pipe into another run.
    if (file == "-") {
        const Card card = read_whole_card(o);
        if (std::fwrite(card.image.data(), 1, card.image.size(), stdout) != card.image.size() ||
            std::fflush(stdout) != 0) {
            refuse("standard output", "the card could not be written whole", EXIT_FILE_OPEN);
        }
        return EXIT_OK;
    }
    const Format* format = format_for_output(file);
    if (format == &FORMAT_SOFT) format = &FORMAT_RAW_CARD;  // MC_ALL.DAT, as command 5 writes it
    if (format == nullptr || format->kind != FORMAT_CARD || format->write_card == nullptr) {
        usage("cannot tell a card format from the name " + file + " (" + format_extensions(FORMAT_CARD) + ")");
    }
    check_target(file, true);
    const Card card = read_whole_card(o);
    Bytes out;
    format->write_card(card, &out);
    write_whole(file, out, true);
    return EXIT_OK;
}

namespace {

// A file that is there already is replaced only with --force.
void check_new(const Options& o, const std::string& path) {
    if (o.force || !input_open(path.c_str())) return;
    input_close();
    refuse(path, "exists (--force replaces it); nothing was written", EXIT_FILE_OPEN);
}

// The save whose first block is `b`, read off the card as command 1 reads
// it.
Save read_save_at(std::uint8_t b, const std::string& what) {
    Bytes soft;
    progress_begin(0, false);
    output_to_memory(&soft);
    export_soft(b);
    output_to_memory(nullptr);
    Save save;
    std::string error;
    if (!FORMAT_SOFT.read_save(soft, "", &save, &error)) refuse(what, error, EXIT_BAD_CHAIN);
    return save;
}

// A raw save's file is named by its save's name: a name no file can carry
// (a control byte, a path separator) is said before anything is written.
void check_raw_name(const std::string& file, const std::string& name) {
    const std::string fault = save_name_fault(name);
    if (!fault.empty())
        refuse(name, "no raw save's file can carry this name: " + fault + "; nothing was written", EXIT_FILE_OPEN);
    if (base_name(file) != name) usage("a raw save's file name is its save's name: " + name);
}

// export --all DIR: every save of the card, each into DIR/NAME.mcs; the
// names are all checked before the first block is read. A save whose chain
// is broken is said and passed over (the status then says so).
int export_all(const Options& o) {
    const std::string folder = o.operands[0];
    if (!host_make_directories(folder.c_str())) refuse(folder, host_file_error(), EXIT_FILE_OPEN);
    const Card directory = read_directory(false);
    std::vector<std::uint8_t> firsts;
    int status = EXIT_OK;
    for (unsigned b = FIRST_DATA_BLOCK; b <= LAST_DATA_BLOCK; ++b) {
        if (card_frame(directory, b)[DIR_STATE] != DIR_TOP) continue;
        std::vector<std::uint8_t> blocks;
        if (chain_walk(directory.image.data(), BLOCKS, static_cast<std::uint8_t>(b), &blocks) != CHAIN_LAST) {
            std::fprintf(stderr, "qor: the save at block %u: passed over, its chain of blocks is broken\n", b);
            status = EXIT_BAD_CHAIN;
            continue;
        }
        firsts.push_back(static_cast<std::uint8_t>(b));
    }
    std::vector<std::string> files;
    for (const std::uint8_t b : firsts) {
        const std::string name = directory_name(card_frame(directory, b));
        files.push_back(folder + "/" + file_name_for(name) + ".mcs");
        check_new(o, files.back());
    }
    for (std::size_t i = 0; i < firsts.size(); ++i) {
        const Save save = read_save_at(firsts[i], files[i]);
        Bytes out;
        FORMAT_MCS.write_save(save, &out);
        write_whole(files[i], out, false);
        std::printf("%s\n", files[i].c_str());
    }
    return status;
}

}  // namespace

int verb_export(const Options& o) {
    if (o.all) return export_all(o);
    const std::string given = o.operands.size() > 1 ? o.operands[1] : "";
    const Format* format = given.empty() ? &FORMAT_MCS : format_for_output(given);
    if (format == nullptr || format->kind != FORMAT_SAVE || format->write_save == nullptr) {
        usage("cannot tell a save format from the name " + given + " (" + format_extensions(FORMAT_SAVE) +
              ", MC_ONE.DAT, a save's name)");
    }
    if (!given.empty()) {
        check_new(o, given);
        check_target(given, false);
    }
    const std::uint8_t b = find_block(o.operands[0]);
    const Save save = read_save_at(b, o.operands[0]);
    std::string file = given;
    if (file.empty()) {
        file = file_name_for(save_name(save)) + ".mcs";
        check_new(o, file);
    }
    if (format == &FORMAT_RAW_SAVE) check_raw_name(file, save_name(save));
    Bytes out;
    format->write_save(save, &out);
    write_whole(file, out, false);
    return EXIT_OK;
}
