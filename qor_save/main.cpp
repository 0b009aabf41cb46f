// qor-save: converts saves and cards between the formats people share, and
// shows what a file holds. It never talks to a card: what goes onto one
// goes as MC_ONE.DAT (command 2 of qor) or as a card image.
//
//   qor-save convert [--to FORMAT] [--save N|NAME] [--force] IN OUT
//   qor-save info [--json] [--no-icons] FILE...
//   qor-save diff [--json] A B
//   qor-save split [--force] CARD DIR --layout memcardpro|sd2psx
//   qor-save join [--force] CARD... -o OUT
//   qor-save icon [--save N|NAME] [--scale K] [--force] SAVE -o FILE.png|FILE.gif
//
// Options may stand before or after the operands; "--" ends them. Every
// error is one line, "qor-save: FILE: reason", on standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/shared.h"
#include "card/layout.h"
#include "host/files.h"
#include "host/process.h"
#include "host/terminal.h"
#include "pictures/pictures.h"
#include "saves/diff.h"
#include "saves/formats.h"
#include "saves/games.h"
#include "saves/icon.h"
#include "saves/info.h"
#include "saves/save_file.h"

namespace {

constexpr int STATUS_OK = 0;
constexpr int STATUS_NOT_WRITTEN = 1;  // the output exists, or could not be written
constexpr int STATUS_DIFFERENT = 1;    // diff: the files' saves differ, as diff(1) says
constexpr int STATUS_USAGE = 2;
constexpr int STATUS_UNREADABLE = 3;  // a file that cannot be read or is no known format
constexpr int STATUS_BROKEN = 4;      // a save or card that is broken, or cannot be what is asked
constexpr int STATUS_IN_USE = 64;     // a card image a qor run is writing
constexpr unsigned ICON_MOST_SCALE = 32;

constexpr const char* USAGE =
    "Usage: qor-save convert [--to FORMAT] [--save N|NAME] [--force] IN OUT\n"
    "       qor-save info [--json] [--no-icons] FILE...\n"
    "       qor-save diff [--json] A B\n"
    "       qor-save split [--force] CARD DIR --layout memcardpro|sd2psx\n"
    "       qor-save join [--force] CARD... -o OUT\n"
    "       qor-save icon [--save N|NAME] [--scale K] [--force] SAVE -o FILE.png|FILE.gif\n"
    "Converts PlayStation memory-card saves and cards between formats, and shows\n"
    "what a file holds. The input's format is found from its content; the\n"
    "output's from OUT's name (a save: %s,\n"
    "or a save's name without extension; a card: %s)\n"
    "or --to; the other formats are read only.\n"
    "  --to FORMAT    %s\n"
    "  --save N|NAME  from a card: the save whose first block is N (1 to 15), or\n"
    "                 named NAME\n"
    "  --force        replace an existing OUT\n"
    "  --wait-lock    wait while a qor run holds a card image read here (else status 64)\n"
    "  --json         info as one JSON object per file, one a line\n"
    "  --no-icons     info as text only\n"
    "  --json         diff as one JSON object\n"
    "  --layout L     split: the SD-card adaptor's folders, memcardpro\n"
    "                 (MemoryCards/CODE/CODE-1.mcd) or sd2psx\n"
    "                 (MemoryCards/PS1/CODE/CODE-1.mcd)\n"
    "  -o FILE        join: the card written; icon: the picture (.png the\n"
    "                 first icon frame, .gif every frame, animated)\n"
    "  --scale K      icon: K pixels a pixel (1 to 32, default 1)\n"
    "Exit status: 0 done (diff: the same saves), 1 output not written (diff:\n"
    "the saves differ), 2 bad usage, 3 a file that cannot be read or is no\n"
    "known format, 4 a broken save or card (also when info lists a fault),\n"
    "64 a card image a qor run holds (without --wait-lock).\n"
    "See qor-save(1).\n";

struct Options {
    std::string command;
    std::vector<std::string> operands;
    std::string to;
    std::string save;
    bool force = false;
    bool wait_lock = false;
    bool json = false;
    bool icons = true;
    std::string layout;
    std::string output;
    unsigned scale = 1;
};

// Returns the status it was handed, so that a caller can report and leave in one statement. The
// loops of split drop the result, to print several reasons before one status is returned.
int fail(const std::string& what, const std::string& why, int status) {
    std::fprintf(stderr, "qor-save: %s: %s\n", what.c_str(), why.c_str());
    return status;
}

// The word "usage" takes the place of the file name, which keeps the one-line form of every error.
int usage(const std::string& why) { return fail("usage", why + " (see qor-save --help)", STATUS_USAGE); }

// A card output takes the card lock of the image it replaces: a qor run on
// that image would otherwise lose every write it makes after the replace.
int write_file(const std::string& path, const Bytes& bytes, bool force, bool card = false) {
    if (!force && input_open(path.c_str())) {
        input_close();
        return fail(path, "exists (--force replaces it)", STATUS_NOT_WRITTEN);
    }
    std::string error;
    if (!write_whole_file(path, bytes, card, &error)) return fail(path, error, STATUS_NOT_WRITTEN);
    return STATUS_OK;
}

int convert(const Options& o) {
    if (o.operands.size() != 2) return usage("convert takes IN and OUT");
    const std::string& in = o.operands[0];
    const std::string& out = o.operands[1];
    SaveFile file;
    const SaveFileFault opened = save_file_open(in, &file);
    if (opened == SAVE_FILE_UNREADABLE) return fail(in, file.why, STATUS_UNREADABLE);
    if (opened == SAVE_FILE_UNKNOWN) return fail(in, "not a save or card of a known format", STATUS_UNREADABLE);
    const Format* from = file.format;
    const Format* to = o.to.empty() ? format_for_output(out) : format_named(o.to);
    if (to == nullptr) {
        return o.to.empty() ? usage("cannot tell a format from the name " + out + "; use --to")
                            : usage("unknown format '" + o.to + "' (the formats: " + format_names() + ")");
    }
    if ((to->kind == FORMAT_CARD ? to->write_card == nullptr : to->write_save == nullptr)) {
        return usage(std::string(to->name) + " is read only: " + to->read_only_why);
    }
    if (from->kind == FORMAT_SAVE && to->kind == FORMAT_CARD) {
        return usage("a single save converts into a single save, not a card (" + std::string(to->title) + ")");
    }
    if (from->kind == FORMAT_CARD && to->kind == FORMAT_SAVE && o.save.empty()) {
        return usage("a card converts into a save only with --save N|NAME");
    }
    if (from->kind == FORMAT_SAVE && !o.save.empty())
        return usage("--save takes a save off a card; " + in + " is a save");

    Bytes written;
    switch (save_file_save(to->kind == FORMAT_CARD ? "" : o.save, "", &file)) {
        case SAVE_FILE_WHOLE_CARD: to->write_card(file.card, &written); return write_file(out, written, o.force, true);
        case SAVE_FILE_CHOICE: return usage(file.why);
        case SAVE_FILE_OK: break;
        default: return fail(in, file.why, STATUS_BROKEN);
    }
    const Save& save = file.save;
    const std::string name = save_name(save);
    if (to == &FORMAT_RAW_SAVE && base_name(out) != name) {
        return usage("a raw save's file name is its save's name: " + name);
    }
    to->write_save(save, &written);
    // No soft file that Write One Soft would refuse.
    Save check;
    std::string error;
    if (to == &FORMAT_SOFT && !to->read_save(written, out, &check, &error)) {
        return fail(in, "no soft file that command 2 takes: " + error, STATUS_BROKEN);
    }
    return write_file(out, written, o.force);
}

// Each file stands alone: a failure is reported and the loop goes on, so one bad file does not
// hide the others.
int info(const Options& o) {
    if (o.operands.empty()) return usage("info takes one file or more");
    const char* term = std::getenv("TERM");
    // Colour needs a terminal that is not "dumb", so piped output stays plain. NO_COLOR counts by
    // being present, even with an empty value.
    const bool colour = o.icons && console_is_terminal() && term != nullptr && std::strcmp(term, "dumb") != 0 &&
                        std::getenv("NO_COLOR") == nullptr;
    int status = STATUS_OK;
    for (const std::string& path : o.operands) {
        Bytes file;
        std::string error;
        if (!read_whole_file(path, &file, &error)) {
            status = std::max(status, fail(path, error, STATUS_UNREADABLE));
            continue;
        }
        const Format* format = format_of_content(file);
        if (format == nullptr) {
            status = std::max(status, fail(path, "not a save or card of a known format", STATUS_UNREADABLE));
            continue;
        }
        std::vector<SaveEntry> saves;
        std::vector<std::string> faults;
        if (format->kind == FORMAT_CARD) {
            Card card;
            if (!format->read_card(file, &card, &error)) {
                status = std::max(status, fail(path, error, STATUS_BROKEN));
                continue;
            }
            faults = card_file_faults(card);
            for (unsigned b = FIRST_DATA_BLOCK; b <= LAST_DATA_BLOCK; ++b) {
                // Only a block in the top state opens an entry; the later blocks of a save come in
                // through its chain.
                if (card_frame(card, b)[DIR_STATE] != DIR_TOP) continue;
                SaveEntry entry{b, {}, card_faults(card, b), {}};
                // Comments are used only when there is one for each of the 15 data blocks. The
                // list starts at 0 and the blocks at 1, so the save at block 3 takes comments[2].
                if (card.comments.size() == LAST_DATA_BLOCK) entry.comment = card.comments[b - FIRST_DATA_BLOCK];
                std::string broken;
                // The reason in `broken` is not printed, because card_faults has made the same
                // walk and put the same text into the entry's faults.
                if (!save_from_card(card, b, &entry.save, &broken)) {
                    // What the chain gave up to its break: the first block.
                    entry.save.frames.assign(1, Frame{});
                    // Block b has its directory frame at frame b and its data from frame b * 64
                    // on: for block 3 that is frame 3 and frame 192.
                    std::copy(card_frame(card, b), card_frame(card, b) + FRAME_BYTES, entry.save.frames[0].begin());
                    const std::uint8_t* data = card_frame(card, b * FRAMES_PER_BLOCK);
                    entry.save.data.assign(data, data + BLOCK_BYTES);
                }
                saves.push_back(entry);
            }
        } else {
            // Block 0 holds no save on a card, so it marks an entry that comes from a save file.
            SaveEntry entry{0, {}, {}, {}};
            if (!format->read_save(file, path, &entry.save, &error)) {
                status = std::max(status, fail(path, error, STATUS_BROKEN));
                continue;
            }
            entry.faults = save_faults(entry.save);
            saves.push_back(entry);
        }
        if (o.json) {
            print_info_json(path, *format, saves, faults);
        } else {
            print_info_text(path, *format, saves, faults, colour);
        }
        // A fault listed is a broken save or card, as convert would call it.
        bool faulty = !faults.empty();
        for (const SaveEntry& entry : saves) faulty = faulty || !entry.faults.empty();
        if (faulty) status = std::max(status, STATUS_BROKEN);
    }
    return status;
}

// A save or card file read and understood: its format, and its card where
// it is one. 0, or the status of a failure already said.
int read_any(const std::string& path, Bytes* file, const Format** format, Card* card) {
    // A save file is only recognised here, not parsed, and `card` is then left as it was. A caller
    // that wants the save must call read_save itself, as icon does.
    std::string error;
    if (!read_whole_file(path, file, &error)) return fail(path, error, STATUS_UNREADABLE);
    *format = format_of_content(*file);
    if (*format == nullptr) return fail(path, "not a save or card of a known format", STATUS_UNREADABLE);
    if ((*format)->kind == FORMAT_CARD && !(*format)->read_card(*file, card, &error)) {
        return fail(path, error, STATUS_BROKEN);
    }
    return STATUS_OK;
}

// The saves a file holds: every whole save of a card, or the one save of a
// save file (judged as convert judges it). 0, or the status said.
int saves_of(const std::string& path, std::vector<Save>* saves) {
    Bytes file;
    std::string error;
    if (!read_whole_file(path, &file, &error)) return fail(path, error, STATUS_UNREADABLE);
    std::vector<std::string> broken;
    if (!saves_in_file(file, path, saves, &broken, &error)) {
        // The content is recognised once more just to pick the status: 3 for an unknown format, 4
        // for a known one that would not parse.
        return fail(path, error, format_of_content(file) == nullptr ? STATUS_UNREADABLE : STATUS_BROKEN);
    }
    // One broken save refuses the whole file, so diff and join work on complete sets. split is
    // more lenient: it leaves the broken save out and goes on.
    if (!broken.empty()) return fail(path, "a broken save at " + broken.front(), STATUS_BROKEN);
    return STATUS_OK;
}

std::string blocks_text(const Save& save) {
    return std::to_string(save_blocks(save)) + (save_blocks(save) == 1 ? " block" : " blocks");
}

// Compares saves and not file bytes, so A and B may be in different formats, such as a card and a
// soft file. A is the side before, B the side after. The first file that fails ends the run.
int diff(const Options& o) {
    if (o.operands.size() != 2) return usage("diff takes two files, A and B");
    std::vector<Save> before;
    std::vector<Save> after;
    if (const int status = saves_of(o.operands[0], &before); status != STATUS_OK) return status;
    if (const int status = saves_of(o.operands[1], &after); status != STATUS_OK) return status;
    unsigned same = 0;
    const std::vector<SaveDifference> differences = diff_saves(before, after, &same);
    print_save_differences(differences, same, o.json);
    return differences.empty() ? STATUS_OK : STATUS_DIFFERENT;
}

int split(const Options& o) {
    if (o.operands.size() != 2) return usage("split takes a CARD and a DIR");
    if (o.layout != "memcardpro" && o.layout != "sd2psx") return usage("split needs --layout memcardpro or sd2psx");
    const GameLayout layout = o.layout == "sd2psx" ? LAYOUT_SD2PSX : LAYOUT_MEMCARDPRO;
    Bytes file;
    const Format* format = nullptr;
    Card card;
    const std::string& in = o.operands[0];
    if (const int status = read_any(in, &file, &format, &card); status != STATUS_OK) return status;
    if (format->kind != FORMAT_CARD) return usage(in + " is one save, not a card: convert it, or join it onto a card");
    std::vector<std::string> broken;
    const std::vector<Save> saves = card_saves(card, &broken);
    // The cards the device holds already, channel by channel, for each game.
    const std::string& top = o.operands[1];
    std::vector<GameCard> cards;
    for (const Save& save : saves) {
        const std::string code = save_code(save_name(save));
        bool loaded = false;
        for (const GameCard& c : cards) loaded = loaded || c.code == code;
        for (unsigned channel = 1; !loaded && channel <= GAME_CHANNELS; ++channel) {
            const std::string path = top + "/" + game_card_path(layout, code, channel);
            if (!input_open(path.c_str())) continue;
            input_close();
            Bytes held;
            const Format* held_format = nullptr;
            Card held_card;
            if (const int status = read_any(path, &held, &held_format, &held_card); status != STATUS_OK) return status;
            if (held_format != &FORMAT_RAW_CARD)
                return fail(path, "not a raw card image; nothing was written", STATUS_BROKEN);
            cards.push_back({code, channel, held_card, false});
        }
    }
    std::vector<std::string> notes;
    std::vector<std::string> left_out;
    split_by_game(saves, o.force, &cards, &notes, &left_out);
    for (const std::string& note : notes) std::fprintf(stderr, "qor-save: %s\n", note.c_str());
    for (const GameCard& c : cards) {
        if (!c.changed) continue;
        const std::string path = top + "/" + game_card_path(layout, c.code, c.channel);
        const std::string folder = path.substr(0, path.find_last_of('/'));
        if (!host_make_directories(folder.c_str())) return fail(folder, host_file_error(), STATUS_NOT_WRITTEN);
        Bytes out;
        FORMAT_RAW_CARD.write_card(c.card, &out);
        if (const int status = write_file(path, out, true, true); status != STATUS_OK) return status;
        std::printf("%s\n", path.c_str());
    }
    for (const std::string& why : broken) fail(in, "left out the broken save at " + why, STATUS_BROKEN);
    for (const std::string& why : left_out) fail(in, "left out " + why, STATUS_BROKEN);
    return broken.empty() && left_out.empty() ? STATUS_OK : STATUS_BROKEN;
}

int join(const Options& o) {
    if (o.operands.empty() || o.output.empty()) return usage("join takes one card or more and -o OUT");
    // Only OUT's name picks the format; --to is not consulted.
    const Format* to = format_for_output(o.output);
    if (to == nullptr || to->kind != FORMAT_CARD || to->write_card == nullptr) {
        return usage("cannot tell a card format from the name " + o.output + " (.mcr, .mcd, .gme, .vgs, ...)");
    }
    // Starts from an empty card, so an OUT replaced with --force is not merged. To keep its saves,
    // name it among the inputs too.
    Card card = formatted_card();
    std::vector<std::string> names;
    std::string did_not_fit;
    for (const std::string& in : o.operands) {
        std::vector<Save> saves;
        if (const int status = saves_of(in, &saves); status != STATUS_OK) return status;
        for (const Save& save : saves) {
            const std::string name = save_name(save);
            // Names must be unique over all inputs, and within one. A name is noted before the
            // save is placed, so a duplicate is caught even when the first did not fit.
            for (const std::string& n : names) {
                if (n == name) return fail(in, "a second save named " + name + "; nothing was written", STATUS_BROKEN);
            }
            names.push_back(name);
            // A save that does not fit does not end the loop: with 14 blocks taken, one of 3
            // blocks is left over but a later one of 1 block may still go on. The message can so
            // name all that were left.
            if (!card_add_save(&card, save)) {
                did_not_fit +=
                    (did_not_fit.empty() ? "" : ", ") + name + " (" + blocks_text(save) + ", from " + in + ")";
            }
        }
    }
    if (!did_not_fit.empty()) {
        return fail(o.output, "the saves do not fit on one card; left over: " + did_not_fit + "; nothing was written",
                    STATUS_BROKEN);
    }
    Bytes out;
    to->write_card(card, &out);
    return write_file(o.output, out, o.force, true);
}

int icon(const Options& o) {
    if (o.operands.size() != 1 || o.output.empty()) return usage("icon takes one SAVE and -o FILE.png or FILE.gif");
    // Needs more than four characters, so a file called just ".png" is refused. All lower or all
    // upper case is taken, a mix such as ".Png" is not.
    const std::string extension = o.output.size() > 4 ? o.output.substr(o.output.size() - 4) : "";
    const bool gif = extension == ".gif" || extension == ".GIF";
    if (!gif && extension != ".png" && extension != ".PNG") return usage("icon writes FILE.png or FILE.gif");
    // Asked before the input is read, since no file could help a build without the encoder.
    if (gif ? !pictures_have_gif() : !pictures_have_png()) {
        return usage(std::string(gif ? "GIF" : "PNG") + " pictures are left out of this build: " +
                     (gif ? pictures_gif_missing() : pictures_png_missing()));
    }
    const std::string& in = o.operands[0];
    Bytes file;
    const Format* format = nullptr;
    Card card;
    if (const int status = read_any(in, &file, &format, &card); status != STATUS_OK) return status;
    Save save;
    std::string error;
    if (format->kind == FORMAT_CARD) {
        if (o.save.empty()) return usage(in + " is a card: --save N|NAME names its save");
        unsigned first = 0;
        const std::string why = chosen_save(card, o.save, in, &first);
        if (!why.empty()) return usage(why);
        if (!save_from_card(card, first, &save, &error)) return fail(in, error, STATUS_BROKEN);
    } else {
        if (!o.save.empty()) return usage("--save takes a save off a card; " + in + " is a save");
        // Unlike convert, icon does not ask save_faults, so a save with a bad checksum still gives
        // its picture.
        if (!format->read_save(file, in, &save, &error)) return fail(in, error, STATUS_BROKEN);
    }
    Icon picture;
    if (!save_icon(save, &picture)) return fail(in, "the save has no icon (no \"SC\" title frame)", STATUS_BROKEN);
    Bytes out;
    if (!(gif ? icon_gif(picture, o.scale, &out, &error) : icon_png(picture, o.scale, &out, &error))) {
        return fail(o.output, error, STATUS_NOT_WRITTEN);
    }
    return write_file(o.output, out, o.force);
}

}  // namespace

int main(int argc, char** argv) {
    console_init();
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);  // no terminal dialogue here: one write per screenful
    process_start();
    Options o;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool option = !options_end && a.size() > 1 && a[0] == '-';
        if (!option) {
            if (o.command.empty()) {
                o.command = a;
            } else {
                o.operands.push_back(a);
            }
        } else if (a == "--") {
            options_end = true;
        } else if (a == "--help") {
            // The formats from their own table.
            std::string names;
            for (const FormatKind kind : {FORMAT_SAVE, FORMAT_CARD}) {
                for (const Format* f : formats_written(kind))
                    names += (names.empty() ? "" : ", ") + std::string(f->name);
            }
            std::printf(USAGE, format_extensions(FORMAT_SAVE).c_str(), format_extensions(FORMAT_CARD).c_str(),
                        names.c_str());
            return STATUS_OK;
        } else if (a == "--version") {
            std::printf("qor-save (QOR 1.02)\n");
            return STATUS_OK;
        } else if (a == "--force") {
            o.force = true;
        } else if (a == "--wait-lock") {
            o.wait_lock = true;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--no-icons") {
            o.icons = false;
        } else if ((a == "--layout" || a == "-o" || a == "--scale") && i + 1 == argc) {
            return usage(a + " needs a value");
        } else if (a == "--layout" || a.rfind("--layout=", 0) == 0) {
            o.layout = a == "--layout" ? argv[++i] : a.substr(9);
        } else if (a == "-o") {
            o.output = argv[++i];
        } else if (a == "--scale" || a.rfind("--scale=", 0) == 0) {
            const std::string k = a == "--scale" ? argv[++i] : a.substr(8);
            const bool digits = !k.empty() && k.size() <= 2 && k.find_first_not_of("0123456789") == std::string::npos;
            o.scale = digits ? static_cast<unsigned>(std::stoul(k)) : 0;
            if (o.scale < 1 || o.scale > ICON_MOST_SCALE) return usage("--scale takes 1 to 32, not '" + k + "'");
        } else if ((a == "--to" || a == "--save") && i + 1 == argc) {
            return usage(a == "--to" ? "--to needs a format" : "--save needs a first block (1 to 15) or a save's name");
        } else if (a == "--to" || a == "--save") {
            (a == "--to" ? o.to : o.save) = argv[++i];
        } else if (a.rfind("--to=", 0) == 0) {
            o.to = a.substr(5);
        } else if (a == "--save=") {
            return usage("--save needs a first block (1 to 15) or a save's name");
        } else if (a.rfind("--save=", 0) == 0) {
            o.save = a.substr(7);
        } else {
            return usage("unknown option '" + a + "'");
        }
    }
    // Every file read is read whole while no qor run writes it.
    std::vector<std::string> inputs = o.operands;
    if ((o.command == "convert" || o.command == "split" || o.command == "icon") && inputs.size() > 1) inputs.resize(1);
    for (const std::string& in : inputs) {
        if (!host_lock_shared(in.c_str(), o.wait_lock)) {
            return fail(in,
                        "in use by a qor run that may write it (the card image is locked); --wait-lock waits for it",
                        STATUS_IN_USE);
        }
    }
    if (o.command == "convert") return convert(o);
    if (o.command == "info") return info(o);
    if (o.command == "diff") return diff(o);
    if (o.command == "split") return split(o);
    if (o.command == "join") return join(o);
    if (o.command == "icon") return icon(o);
    return usage(o.command.empty() ? "no command" : "unknown command '" + o.command + "'");
}
