// The command line's verbs over the dialogue's own commands: the same card
// traffic for the same work (export_soft, import_soft, kill_soft,
// clear_blocks, read_block, write_block), with the console quiet, the
// outputs and inputs in memory where a format other than the soft file is
// asked for, and the fixed messages on standard error. Files in other
// formats are read and written by qor-save's own readers and writers.
#include "control/cli.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "base/hex.h"
#include "base/run.h"
#include "base/settings.h"
#include "base/shared.h"
#include "card/block.h"
#include "card/chain.h"
#include "card/layout.h"
#include "commands/common.h"
#include "commands/import_plan.h"
#include "commands/soft_delete.h"
#include "commands/soft_export.h"
#include "commands/soft_import.h"
#include "control/journal.h"
#include "control/run.h"
#include "host/files.h"
#include "host/process.h"
#include "host/terminal.h"
#include "link/backend.h"
#include "link/exchange.h"
#include "link/frame.h"
#include "link/ports.h"
#include "link/session.h"
#include "saves/diff.h"
#include "saves/formats.h"
#include "saves/games.h"
#include "saves/icon.h"
#include "saves/info.h"
#include "saves/soft_file.h"

namespace {

constexpr unsigned ANSWER_CHARS = 32;
// A frame that fails this many attempts in a row ends a verb: far more than
// a flaky card or a glitch on the line costs, few enough that a card that
// is gone ends the run in seconds rather than never.
constexpr unsigned DEFAULT_TRIES = 100;
constexpr unsigned MOST_TRIES = 1000000;
constexpr std::uint8_t BIT_LINK_FLAME = 16;  // the dialogue's default pause, where the host clocks a real card
constexpr int EXIT_DIFFERENT = 1;            // diff: the saves differ, as diff(1) says

struct Verb {
    const char* name;
    const char* operands;  // for the usage
    unsigned least;
    unsigned most;
    bool writes_card;
    const char* what;  // one line for --help
};

const Verb VERBS[] = {
    {"list", "[--json [--icons]]", 0, 0, false, "the card's directory: each save's block, name, blocks and title"},
    {"diff", "FILE [--json]", 1, 1, false,
     "the card's saves against FILE's, save by save (status 1 where they differ)"},
    {"backup", "[FILE]", 0, 1, false,
     "the whole card into FILE, in the card format its name says; without FILE into the library, once a content"},
    {"restore", "FILE [--changed]", 1, 1, true, "FILE (any card format) onto the whole card"},
    {"export", "SAVE [FILE]", 1, 2, false, "one save (a block or a name) into FILE (default NAME.mcs)"},
    {"import", "FILE...", 1, 1000, true, "each save file onto the card, replacing a save of its name"},
    {"delete", "SAVE", 1, 1, true, "one save (a block or a name), zeroed and freed"},
    {"format", "", 0, 0, true, "the card formatted: every block zeroed, a fresh directory"},
    {"resume", "", 0, 0, true, "the write verb cut off on this card finished, from its journal"},
    {"undo", "", 0, 0, true, "what the last write verb on this card changed put back, from its journal"},
    {"history", "[--json]", 0, 0, false, "the library's backups and journals, newest first"},
    {"serve", "[--port N] [--listen ADDR]", 0, 0, false,
     "the card in a web page, on this machine alone unless --listen says otherwise"},
};
// The web page's port where --port does not say.
constexpr unsigned DEFAULT_SERVE_PORT = 8650;
#ifdef QOR_WEB_BUILT
// The web page's server is a program of its own beside this one, so that
// its libraries (HTTP, TLS, compression) load only for `qor serve`.
constexpr const char* WEB_PROGRAM = "qor-web";
#endif

constexpr const char* USAGE =
    "Usage: qor\n"
    "       qor VERB [OPTION]... [ARGUMENT]...\n"
    "       qor --help | --version\n"
    "With no arguments, the dialogue: three link timings, the menu and one\n"
    "command, on the files MC_ONE.DAT, MC_BLK.DAT and MC_ALL.DAT here.\n"
    "Verbs:\n"
    "  list [--json [--icons]]   the card's directory (--json: one JSON object a save;\n"
    "                            --icons: with its title and icon frames, as hex)\n"
    "  diff FILE [--json]        the card's saves against FILE's (a card or a save file):\n"
    "                            added, removed, changed; status 1 where they differ\n"
    "  backup [FILE]             the whole card into FILE (.mcr .mcd .bin .mc .srm .vm1 .vmc\n"
    "                            .ddf raw, .gme DexDrive, .mem .vgs VGS); without FILE into\n"
    "                            the library, once for each content, and says where\n"
    "  restore FILE [--changed]  FILE (any card format) onto the card; --changed writes\n"
    "                            only the frames that differ\n"
    "  export SAVE [FILE]        one save (its first block, or its name) into FILE\n"
    "                            (.mcs, .psx, MC_ONE.DAT, or the save's name; default NAME.mcs)\n"
    "  import FILE...            each save file onto the card, as Write One Soft does\n"
    "  delete SAVE               one save zeroed and freed\n"
    "  format                    the whole card formatted\n"
    "  resume                    finish the write verb that was cut off on this card\n"
    "  undo                      put back what the last write verb on this card changed\n"
    "  history [--json]          the library's backups and journals, newest first\n"
    "  serve [--port N] [--listen ADDR]\n"
    "                            the card in a web page (default 127.0.0.1:8650, --port 0 any\n"
    "                            free port); the first line out is the address to open\n"
    "Options, anywhere:\n"
    "  --yes          write the card without asking (needed where standard input is no terminal)\n"
    "  --verify       read every written frame back (QOR_VERIFY=1; the default but on\n"
    "                 the simulated card)\n"
    "  --no-verify    do not read written frames back (QOR_VERIFY=0)\n"
    "  --tries N      a frame that fails N attempts in a row ends the run (status 67;\n"
    "                 default 100, 0 for ever)\n"
    "  --quiet        no progress bar\n"
    "  --force        write although a write verb on this card was cut off\n"
    "  --no-journal   write without a journal (no undo, no resume)\n"
    "  --link LINK    the card (QOR_LINK; the links are listed below)\n"
    "  --wait N, --ack N, --flame N   the link timings (defaults 1, 1, and FLAME 16 on\n"
    "                 the GPIO lines, 0 on the adaptors and the simulated card)\n"
    "  --help         this text; qor VERB --help, the verb's\n"
    "  --version      the version and the links built in\n"
    "Environment:\n"
    "  QOR_LINK        the card (default sim; the links are listed below)\n"
    "  QOR_CARD        the simulated card's image (default card.mcr)\n"
    "  QOR_VERIFY=1    read every written frame back\n"
    "  QOR_LIBRARY     the folder of backups and journals (default ~/.local/share/qor)\n"
    "  QOR_SIM_FAULTS, QOR_SIM_TRACE, QOR_PORTLOG  faults and logs\n"
    "  QOR_GPIO_CHIP, QOR_GPIO_LINES               the GPIO back end's lines\n"
    "Exit statuses are the dialogue's; see qor(1).\n"
    "Links in this build (QOR_LINK, --link):\n";

// The links, from the back-end table itself: those built in, then those
// this build left out, with what they need.
void print_links() {
    for (unsigned i = 0; i < LINK_BACKEND_COUNT; ++i) {
        std::printf("  %-12s %s\n", LINK_BACKENDS[i]->name, LINK_BACKENDS[i]->title);
    }
    for (unsigned i = 0; i < LINK_MISSING_COUNT; ++i) {
        std::printf("  %-12s left out of this build: %s\n", LINK_MISSING[i].name, LINK_MISSING[i].why);
    }
}

struct Options {
    const Verb* verb = nullptr;
    std::vector<std::string> operands;
    bool yes = false;
    bool verify = false;
    bool quiet = false;
    bool json = false;
    bool icons = false;
    bool changed = false;
    bool help = false;
    std::string as;    // import: the name a raw save goes on the card under
    std::string save;  // import: the save a card file gives, its first block or name
    std::string link;
    unsigned wait = 1;
    unsigned ack = 1;
    int flame = -1;  // the link's own default
    bool no_verify = false;
    bool force = false;
    bool no_journal = false;
    unsigned tries = DEFAULT_TRIES;
    bool tries_given = false;
    unsigned port = DEFAULT_SERVE_PORT;
    bool port_given = false;
    std::string listen;
};

[[noreturn]] void usage(const std::string& why) {
    std::fprintf(stderr, "qor: %s (see qor --help or qor(1))\n", why.c_str());
    std::exit(EXIT_SETUP);
}

// A file, a save or the link at fault: one line, and the run's status.
[[noreturn]] void refuse(const std::string& what, const std::string& why, int status) {
    progress_end();
    std::fprintf(stderr, "qor: %s: %s\n", what.c_str(), why.c_str());
    run_exit(status);
}

unsigned timing(const std::string& option, const std::string& value) {
    unsigned long long n = 0;
    if (!decimal_of(value, 255, &n)) {
        usage(option + " takes a number from 0 to 255, not '" + value + "'");
    }
    return static_cast<unsigned>(n);
}

unsigned count(const std::string& option, const std::string& value) {
    unsigned long long n = 0;
    if (!decimal_of(value, MOST_TRIES, &n)) {
        usage(option + " takes a number from 0 (for ever) to " + std::to_string(MOST_TRIES) + ", not '" + value + "'");
    }
    return static_cast<unsigned>(n);
}

Options parse(int argc, char** argv) {
    Options o;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&](const char* name) -> std::string {
            const std::string with = std::string(name) + "=";
            if (a.rfind(with, 0) == 0) return a.substr(with.size());
            if (i + 1 >= argc) usage(std::string(name) + " needs a value");
            return argv[++i];
        };
        const auto is = [&](const char* name) { return a == name || a.rfind(std::string(name) + "=", 0) == 0; };
        if (options_end || a.empty() || a[0] != '-' || a == "-") {
            if (o.verb == nullptr) {
                for (const Verb& v : VERBS) {
                    if (a == v.name) o.verb = &v;
                }
                if (o.verb == nullptr) usage("unknown verb '" + a + "'");
            } else {
                o.operands.push_back(a);
            }
        } else if (a == "--") {
            options_end = true;
        } else if (a == "--yes") {
            o.yes = true;
        } else if (a == "--verify") {
            o.verify = true;
        } else if (a == "--no-verify") {
            o.no_verify = true;
        } else if (a == "--force") {
            o.force = true;
        } else if (a == "--no-journal") {
            o.no_journal = true;
        } else if (is("--tries")) {
            o.tries = count("--tries", value("--tries"));
            o.tries_given = true;
        } else if (is("--port")) {
            const std::string port = value("--port");
            unsigned long long n = 0;
            if (!decimal_of(port, MOST_TCP_PORT, &n))
                usage("--port takes a number from 0 (any free port) to 65535, not '" + port + "'");
            o.port = static_cast<unsigned>(n);
            o.port_given = true;
        } else if (is("--listen")) {
            o.listen = value("--listen");
            if (o.listen.empty()) usage("--listen takes an address");
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--icons") {
            o.icons = true;
        } else if (a == "--changed") {
            o.changed = true;
        } else if (a == "--help") {
            o.help = true;
        } else if (a == "--version") {
            usage("--version stands alone: qor --version");
        } else if (is("--as")) {
            o.as = value("--as");
        } else if (is("--save")) {
            o.save = value("--save");
        } else if (is("--link")) {
            o.link = value("--link");
        } else if (is("--wait")) {
            o.wait = timing("--wait", value("--wait"));
        } else if (is("--ack")) {
            o.ack = timing("--ack", value("--ack"));
        } else if (is("--flame")) {
            o.flame = static_cast<int>(timing("--flame", value("--flame")));
        } else {
            usage("unknown option '" + a + "'");
        }
    }
    if (o.help) return o;
    if (o.verb == nullptr) usage("no verb");
    const Verb& v = *o.verb;
    if (o.operands.size() < v.least || o.operands.size() > v.most) {
        usage(std::string(v.name) + " takes " + (v.most == 0 ? "no arguments" : v.operands));
    }
    if (o.json && std::strcmp(v.name, "list") != 0 && std::strcmp(v.name, "diff") != 0 &&
        std::strcmp(v.name, "history") != 0) {
        usage("--json goes with list, diff and history");
    }
    if ((o.port_given || !o.listen.empty()) && std::strcmp(v.name, "serve") != 0)
        usage("--port and --listen go with serve");
    if (o.icons && (!o.json || std::strcmp(v.name, "list") != 0)) usage("--icons goes with list --json");
    if (o.changed && std::strcmp(v.name, "restore") != 0) usage("--changed goes with restore");
    if (o.verify && o.no_verify) usage("--verify and --no-verify say opposite things");
    if ((!o.as.empty() || !o.save.empty()) && std::strcmp(v.name, "import") != 0)
        usage("--as and --save go with import");
    if (!o.as.empty() && o.operands.size() != 1) usage("--as names the save of one raw save file");
    if (!o.as.empty() && !save_name_fault(o.as).empty()) usage("--as " + save_name_fault(o.as));
    return o;
}

// Every file is read whole, in one read, as qor-save reads it.
Bytes read_whole(const std::string& path) {
    Bytes bytes;
    std::string error;
    if (!read_whole_file(path, &bytes, &error)) refuse(path, error, EXIT_FILE_OPEN);
    return bytes;
}

void write_whole(const std::string& path, const Bytes& bytes, bool card) {
    const bool begun = card ? output_begin_card(path.c_str()) : output_begin(path.c_str());
    if (!begun) refuse(path, host_file_error(), EXIT_FILE_OPEN);
    output_write(bytes.data(), bytes.size());
    if (!output_commit()) refuse(path, host_file_error(), EXIT_FILE_OPEN);
}

// Whether `path` can be written, found out before the card is read for it:
// an output begun there and dropped again, which leaves nothing behind.
void check_target(const std::string& path, bool card) {
    const bool begun = card ? output_begin_card(path.c_str()) : output_begin(path.c_str());
    if (!begun) refuse(path, std::string(host_file_error()) + "; nothing was read", EXIT_FILE_OPEN);
    output_abandon();
}

// Writing the card: asked at a terminal; through a pipe only with --yes.
void confirm_card_write(const Options& o, const std::string& what) {
    if (o.yes) return;
    if (!console_input_is_terminal()) {
        usage(std::string(o.verb->name) + " writes the card and standard input is no terminal to ask: give --yes");
    }
    std::fprintf(stderr, "qor: %s. Are you sure? [y/N] ", what.c_str());
    char answer[ANSWER_CHARS] = "";
    if (std::fgets(answer, sizeof answer, stdin) == nullptr) answer[0] = '\0';
    process_poll();
    const std::string a = answer;
    if (a != "y\n" && a != "Y\n" && a != "yes\n" && a != "YES\n" && a != "Yes\n") {
        std::fprintf(stderr, "qor: nothing was written\n");
        run_exit(EXIT_OK);
    }
}

// The card's directory frames 1 to 15 and, for each save, its title frame,
// in a card image that holds nothing else.
Card read_directory(bool titles) {
    Card card = formatted_card();
    for (unsigned b = FIRST_DATA_BLOCK; b <= LAST_DATA_BLOCK; ++b) {
        read_frame(directory_address(static_cast<std::uint8_t>(b)));
        std::memcpy(card.image.data() + b * FRAME_BYTES, frame_buffer, FRAME_BYTES);
    }
    for (unsigned b = FIRST_DATA_BLOCK; titles && b <= LAST_DATA_BLOCK; ++b) {
        if (card_frame(card, b)[DIR_STATE] != DIR_TOP) continue;
        read_frame(block_frame_address(static_cast<std::uint8_t>(b), 0));
        std::memcpy(card.image.data() + b * BLOCK_BYTES, frame_buffer, FRAME_BYTES);
    }
    return card;
}

// SAVE: a first block 1 to 15, or a save's name.
std::uint8_t find_block(const std::string& save) {
    const bool numeric = !save.empty() && save.find_first_not_of("0123456789") == std::string::npos;
    if (numeric) {
        const unsigned long n = save.size() > 2 ? 0 : std::strtoul(save.c_str(), nullptr, 10);
        if (n < FIRST_DATA_BLOCK || n > LAST_DATA_BLOCK) usage("SAVE is a first block 1 to 15 or a name, not " + save);
        return static_cast<std::uint8_t>(n);
    }
    const unsigned b = find_save(read_directory(false), save);
    if (b == 0) refuse(save, "no save of that name on the card", EXIT_NOT_TOP);
    return static_cast<std::uint8_t>(b);
}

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

int list(const Options& o) {
    Card card = read_directory(true);
    unsigned owner[BLOCKS] = {};
    for (unsigned b = FIRST_DATA_BLOCK; b <= LAST_DATA_BLOCK; ++b) {
        if (card_frame(card, b)[DIR_STATE] != DIR_TOP) continue;
        std::vector<std::uint8_t> blocks;
        chain_walk(card.image.data(), BLOCKS, static_cast<std::uint8_t>(b), &blocks);
        for (const std::uint8_t c : blocks) {
            if (owner[c] == 0) owner[c] = b;
        }
    }
    for (unsigned b = FIRST_DATA_BLOCK; b <= LAST_DATA_BLOCK; ++b) {
        const std::uint8_t state = card_frame(card, b)[DIR_STATE];
        if (state == DIR_TOP) {
            const std::string icon = o.icons ? icon_hex(&card, b) : "";
            const SaveEntry entry = entry_of(card, b);
            if (o.json) {
                std::string json = save_json(entry);
                if (o.icons) json.insert(json.size() - 1, ",\"icon\":\"" + icon + "\"");
                std::printf("%s\n", json.c_str());
                continue;
            }
            std::printf("%2u  save     %2u block%s  ", b, save_blocks(entry.save),
                        save_blocks(entry.save) == 1 ? " " : "s");
            print_card_text(save_name(entry.save));
            std::printf("  ");
            print_card_text(save_title_bytes(entry.save));
            std::printf("\n");
            for (const std::string& fault : entry.faults) std::printf("    fault: %s\n", fault.c_str());
        } else if (!o.json) {
            const bool in_use = state_in_use(state);
            const bool free = (state & DIR_STATE_GROUP) == DIR_FREE;
            if (in_use && owner[b] != 0) {
                std::printf("%2u  part of the save at block %u\n", b, owner[b]);
            } else {
                std::printf("%2u  %s\n", b,
                            free     ? (state == DIR_FREE ? "free" : "free (a deleted save's)")
                            : in_use ? "part of no save"
                                     : "unknown state");
            }
        }
    }
    return EXIT_OK;
}

// The card's saves against a file's, reading of the card only what the
// comparison needs: the directory, each save's title frame, and the blocks
// of a save that the file holds by the same name and block count.
int diff_card(const Options& o) {
    const std::string& file = o.operands[0];
    std::vector<Save> theirs;
    std::vector<std::string> broken;
    std::string error;
    if (!saves_in_file(read_whole(file), file, &theirs, &broken, &error)) refuse(file, error, EXIT_FILE_OPEN);
    for (const std::string& why : broken)
        std::fprintf(stderr, "qor: %s: not compared, a broken save at %s\n", file.c_str(), why.c_str());
    const Card directory = read_directory(true);
    std::vector<Save> ours;
    for (unsigned b = FIRST_DATA_BLOCK; b <= LAST_DATA_BLOCK; ++b) {
        if (card_frame(directory, b)[DIR_STATE] != DIR_TOP) continue;
        std::vector<std::uint8_t> blocks;
        if (chain_walk(directory.image.data(), BLOCKS, static_cast<std::uint8_t>(b), &blocks) != CHAIN_LAST) {
            std::fprintf(stderr, "qor: the card's save at block %u: not compared, its chain of blocks is broken\n", b);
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
    unsigned same = 0;
    const std::vector<SaveDifference> differences = diff_saves(ours, theirs, &same);
    print_save_differences(differences, same, o.json);
    return differences.empty() ? EXIT_OK : EXIT_DIFFERENT;
}

int backup_to_library(const Options& o);
std::string when_text(long long time);

// The card this run is on, as journals name it.
std::string card_link() { return journal_link(link_chosen()); }

std::string journal_verb(const Options& o) {
    std::string verb = o.verb->name;
    for (const std::string& a : o.operands) verb += " " + a;
    if (o.changed) verb += " --changed";
    return verb;
}

// The library can take a journal, found out before the card is touched.
void check_library() {
    const std::string folder = library_folder();
    const std::string probe = folder + "/.probe";
    if (!host_make_directories(folder.c_str()) || !output_begin(probe.c_str())) {
        refuse(folder,
               std::string(host_file_error()) +
                   ": the library cannot take a journal; nothing was written (--no-journal writes without one)",
               EXIT_FILE_OPEN);
    }
    output_abandon();
}

// Writes `frames` onto the card, each as every write goes (verified, with
// --tries), after their journal is durable; `undoes` names the journal an
// undo takes back.
void apply_journaled(const Options& o, Journal* journal, const std::vector<bool>& old_known) {
    unsigned unknown = 0;
    for (const bool known : old_known) unknown += known ? 0U : 1U;
    progress_begin(unknown + static_cast<unsigned>(journal->frames.size()), console_error_is_terminal() && !o.quiet);
    for (std::size_t i = 0; i < journal->frames.size(); ++i) {
        if (old_known[i]) continue;
        read_frame(journal->frames[i].address);
        std::memcpy(journal->frames[i].old_bytes, frame_buffer, FRAME_BYTES);
        progress_frame();
    }
    std::string why;
    if (!journal_write(journal, &why)) {
        refuse(library_folder(), why + ": the journal could not be written; nothing was written to the card",
               EXIT_FILE_OPEN);
    }
    for (std::size_t i = 0; i < journal->frames.size(); ++i) {
        std::memcpy(frame_buffer, journal->frames[i].new_bytes, FRAME_BYTES);
        write_frame(journal->frames[i].address);
        journal_note_written(*journal, static_cast<unsigned>(i + 1));
        progress_frame();
    }
    journal_done(*journal);
    journals_prune(journal->link);
    progress_end();
}

// A write verb: planned (its reads reach the card, its writes are kept),
// journaled, then written; without a journal where the user says so.
void journaled(const Options& o, const std::function<void()>& body) {
    if (o.no_journal) {
        body();
        return;
    }
    check_library();
    plan_begin();
    body();
    progress_end();
    std::vector<bool> old_known;
    Journal journal;
    journal.frames = plan_end(&old_known);
    journal.link = card_link();
    journal.verb = journal_verb(o);
    apply_journaled(o, &journal, old_known);
}

int backup(const Options& o) {
    if (o.operands.empty()) return backup_to_library(o);
    const std::string& file = o.operands[0];
    const Format* format = format_for_output(file);
    if (format == &FORMAT_SOFT) format = &FORMAT_RAW_CARD;  // MC_ALL.DAT, as command 5 writes it
    if (format == nullptr || format->kind != FORMAT_CARD || format->write_card == nullptr) {
        usage("cannot tell a card format from the name " + file + " (.mcr, .gme, .vgs, ...)");
    }
    check_target(file, true);
    Card card = formatted_card();
    progress_begin(CARD_FRAMES, console_error_is_terminal() && !o.quiet);
    for (unsigned b = 0; b < BLOCKS; ++b) {
        read_block(static_cast<std::uint8_t>(b));
        std::memcpy(card.image.data() + b * BLOCK_BYTES, block_buffer, BLOCK_BYTES);
    }
    progress_end();
    Bytes out;
    format->write_card(card, &out);
    write_whole(file, out, true);
    return EXIT_OK;
}

int restore(const Options& o) {
    const std::string& file = o.operands[0];
    const Bytes bytes = read_whole(file);
    const Format* format = format_of_content(bytes);
    if (format == nullptr || format->kind != FORMAT_CARD) refuse(file, "not a card of a known format", EXIT_FILE_OPEN);
    Card card;
    std::string error;
    if (!format->read_card(bytes, &card, &error)) refuse(file, error, EXIT_FILE_OPEN);
    confirm_card_write(o, "restore " + file + " onto the whole card");
    unsigned written = 0;
    journaled(o, [&] {
        progress_begin(CARD_FRAMES, console_error_is_terminal() && !o.quiet);
        if (!o.changed) {
            for (unsigned b = 0; b < BLOCKS; ++b) {
                std::memcpy(block_buffer, card.image.data() + b * BLOCK_BYTES, BLOCK_BYTES);
                write_block(static_cast<std::uint8_t>(b));
            }
            written = CARD_FRAMES;
        } else {
            for (unsigned a = 0; a < CARD_FRAMES; ++a) {
                read_frame(static_cast<FrameAddress>(a));
                const std::uint8_t* want = card.image.data() + a * FRAME_BYTES;
                if (std::memcmp(frame_buffer, want, FRAME_BYTES) != 0) {
                    std::memcpy(frame_buffer, want, FRAME_BYTES);
                    write_frame(static_cast<FrameAddress>(a));
                    ++written;
                }
                progress_frame();
            }
        }
        progress_end();
    });
    if (o.changed) std::printf("wrote %u of %u frames\n", written, CARD_FRAMES);
    return EXIT_OK;
}

// A save file (or, with --save, one save of a card file): read, judged as
// qor-save judges it, and given as the soft file command 1 would write for
// it. A refusal says what the file is and how it goes on a card.
Bytes soft_of(const std::string& file, const Options& o) {
    const Bytes bytes = read_whole(file);
    const Format* format = format_of_content(bytes);
    if (format == nullptr) refuse(file, "not a save or card of a known format", EXIT_FILE_OPEN);
    Save save;
    std::string error;
    if (format->kind == FORMAT_CARD) {
        Card card;
        if (!format->read_card(bytes, &card, &error)) refuse(file, error, EXIT_FILE_OPEN);
        if (o.save.empty()) {
            refuse(file,
                   std::string("a whole card (") + format->title + "), not one save: qor import --save N " + file +
                       " takes the save whose first block is N (qor-save info lists them), qor restore " + file +
                       " puts the whole card on",
                   EXIT_FILE_OPEN);
        }
        unsigned first = 0;
        const std::string why = chosen_save(card, o.save, file, &first);
        if (!why.empty()) usage(why);
        if (!save_from_card(card, first, &save, &error)) refuse(file, error, EXIT_FILE_OPEN);
    } else {
        if (!o.save.empty()) usage("--save takes a save off a card file; " + file + " is one save");
        if (!o.as.empty() && format != &FORMAT_RAW_SAVE) {
            usage("--as names a raw save (a save's bytes alone); " + file + " is a " + format->title +
                  ", which carries its name");
        }
        if (!format->read_save(bytes, o.as.empty() ? file : o.as, &save, &error)) refuse(file, error, EXIT_FILE_OPEN);
        if (format == &FORMAT_RAW_SAVE && !save.name_fault.empty()) {
            refuse(file,
                   "a raw save of " + std::to_string(save_blocks(save)) +
                       (save_blocks(save) == 1 ? " block" : " blocks") +
                       " (a save's bytes alone) whose file name is no save's name: qor import --as NAME " + file +
                       " imports it, NAME a save's name such as BESLES-01234GAME",
                   EXIT_FILE_OPEN);
        }
        const std::vector<std::string> faults = save_faults(save);
        if (!faults.empty()) refuse(file, "a broken save: " + faults.front() + "; nothing was written", EXIT_FILE_OPEN);
    }
    if (save_name(save).size() > SAVE_NAME_CHARS)
        refuse(file, "the save's name is longer than 20 characters", EXIT_FILE_OPEN);
    Bytes soft;
    FORMAT_SOFT.write_save(save, &soft);
    Save check;
    if (!FORMAT_SOFT.read_save(soft, file, &check, &error)) refuse(file, error, EXIT_FILE_OPEN);
    return soft;
}

int export_save(const Options& o) {
    const std::string given = o.operands.size() > 1 ? o.operands[1] : "";
    const Format* format = given.empty() ? &FORMAT_MCS : format_for_output(given);
    if (format == nullptr || format->kind != FORMAT_SAVE || format->write_save == nullptr) {
        usage("cannot tell a save format from the name " + given + " (.mcs, .psx, MC_ONE.DAT, a save's name)");
    }
    if (!given.empty()) check_target(given, false);
    const std::uint8_t b = find_block(o.operands[0]);
    Bytes soft;
    progress_begin(0, false);
    output_to_memory(&soft);
    export_soft(b);
    output_to_memory(nullptr);
    Save save;
    std::string error;
    if (!FORMAT_SOFT.read_save(soft, "", &save, &error)) refuse(o.operands[0], error, EXIT_BAD_CHAIN);
    std::string file = given;
    if (file.empty()) file = file_name_for(save_name(save)) + ".mcs";
    if (format == &FORMAT_RAW_SAVE && base_name(file) != save_name(save)) {
        usage("a raw save's file name is its save's name: " + save_name(save));
    }
    Bytes out;
    format->write_save(save, &out);
    write_whole(file, out, false);
    return EXIT_OK;
}

// What the imports will do with the card's blocks, before any is written:
// each is planned as Write One Soft plans it, on the directory as the
// imports before it leave it.
void plan_imports(const std::vector<std::string>& files, const std::vector<Bytes>& softs) {
    Card card = read_directory(false);
    std::uint8_t* directory = card.image.data();
    for (std::size_t i = 0; i < files.size(); ++i) {
        const ImportPlan plan = plan_import(directory, softs[i].data());
        const unsigned needed = static_cast<unsigned>(softs[i].size() / SOFT_RECORD_SIZE);
        if (needed > plan.free_count) {
            refuse(files[i],
                   "needs " + std::to_string(needed) + " blocks, the card has " + std::to_string(plan.free_count) +
                       " free for it; nothing was written",
                   EXIT_NO_FREE_BLOCK);
        }
        for (unsigned k = 0; k < plan.freeing_count; ++k)
            directory[plan.freeing[k] * FRAME_BYTES + DIR_STATE] = DIR_FREE;
        for (unsigned k = 0; k < needed; ++k) {
            std::uint8_t* frame = directory + plan.targets[k] * FRAME_BYTES;
            std::memcpy(frame, softs[i].data() + k * SOFT_RECORD_SIZE, FRAME_BYTES);
            const bool last = k + 1 == needed;
            soft_record_to_card(frame, last, last ? BLOCKS : plan.targets[k + 1]);
        }
    }
}

int import_saves(const Options& o) {
    std::vector<Bytes> softs;
    for (const std::string& file : o.operands) softs.push_back(soft_of(file, o));
    confirm_card_write(o, o.operands.size() == 1
                              ? "import " + o.operands[0] + " onto the card"
                              : "import " + std::to_string(o.operands.size()) + " saves onto the card");
    plan_imports(o.operands, softs);
    unsigned frames = 0;
    for (const Bytes& soft : softs) frames += static_cast<unsigned>(soft.size() / SOFT_RECORD_SIZE * FRAMES_PER_BLOCK);
    journaled(o, [&] {
        progress_begin(frames, console_error_is_terminal() && !o.quiet);
        for (const Bytes& soft : softs) {
            input_from_memory(&soft);
            import_soft();
            input_from_memory(nullptr);
        }
        progress_end();
    });
    return EXIT_OK;
}

int delete_save(const Options& o) {
    const std::uint8_t b = find_block(o.operands[0]);
    confirm_card_write(o, "delete the save at block " + std::to_string(b) + " (" + o.operands[0] + ")");
    journaled(o, [&] {
        progress_begin(0, false);
        kill_soft(b);
    });
    return EXIT_OK;
}

int format(const Options& o) {
    confirm_card_write(o, "format the card: every save on it is lost");
    journaled(o, [&] {
        progress_begin(CARD_FRAMES, console_error_is_terminal() && !o.quiet);
        clear_blocks();
        write_frame(0);
        progress_end();
    });
    return EXIT_OK;
}

// Each frame a journal names must hold its old or its new bytes on this
// card; false (with the frame) for another card, or one changed since.
// Gives, a frame each, whether it holds the new bytes.
bool frames_as_journaled(const Journal& journal, std::vector<bool>* holds_new, FrameAddress* odd) {
    holds_new->clear();
    for (const JournalFrame& f : journal.frames) {
        read_frame(f.address);
        const bool is_new = std::memcmp(frame_buffer, f.new_bytes, FRAME_BYTES) == 0;
        if (!is_new && std::memcmp(frame_buffer, f.old_bytes, FRAME_BYTES) != 0) {
            *odd = f.address;
            return false;
        }
        holds_new->push_back(is_new);
    }
    return true;
}

// Of `journals` (newest first), the first that is this card's; with none,
// the run ends naming the newest and the frame that is not as it says.
std::size_t journal_of_this_card(const std::vector<Journal>& journals, std::vector<bool>* holds_new) {
    FrameAddress first_odd = 0;
    for (std::size_t i = 0; i < journals.size(); ++i) {
        FrameAddress odd = 0;
        if (frames_as_journaled(journals[i], holds_new, &odd)) return i;
        if (i == 0) first_odd = odd;
    }
    refuse(library_folder() + "/" + journals.front().file,
           "frame " + std::to_string(first_odd) +
               " of this card holds neither its old nor its new bytes: another card, or one changed since; "
               "nothing was written",
           EXIT_FILE_OPEN);
}

// The journals of this card, newest first; one that cannot be read is
// said and passed over.
std::vector<Journal> card_journals(bool open_only, bool* any_refused = nullptr) {
    std::vector<std::string> refused;
    std::vector<Journal> mine;
    for (Journal& j : journals_in_library(&refused, open_only)) {
        if (j.link == card_link()) mine.push_back(std::move(j));
    }
    for (const std::string& why : refused)
        std::fprintf(stderr, "qor: %s: passed over, nothing is written from it\n", why.c_str());
    if (any_refused != nullptr) *any_refused = !refused.empty();
    return mine;
}

// A write verb cut off on this card is said, in one line, by every verb;
// a write verb other than resume and undo waits for one of them.
void cut_off_notice(const Options& o) {
    // A port's name can come to another card (a pseudo-terminal's number,
    // a reader moved to another socket): a journal is this card's only
    // where the card holds the old or new bytes of the frames it changes
    // (a few of them are read).
    constexpr std::size_t SAMPLE = 4;
    const Journal* cut = nullptr;
    const std::vector<Journal> open = card_journals(true);
    for (const Journal& j : open) {
        std::size_t sampled = 0;
        bool this_card = true;
        for (const JournalFrame& f : j.frames) {
            if (sampled == SAMPLE || !this_card) break;
            if (std::memcmp(f.old_bytes, f.new_bytes, FRAME_BYTES) == 0) continue;
            read_frame(f.address);
            this_card = std::memcmp(frame_buffer, f.old_bytes, FRAME_BYTES) == 0 ||
                        std::memcmp(frame_buffer, f.new_bytes, FRAME_BYTES) == 0;
            ++sampled;
        }
        if (this_card && sampled != 0) {
            cut = &j;
            break;
        }
    }
    if (cut == nullptr) return;
    const Journal& j = *cut;
    std::fprintf(stderr,
                 "qor: the %s on this card was cut off (%s, %u of %zu frames written): qor resume finishes it, qor "
                 "undo takes it back\n",
                 j.verb.c_str(), when_text(j.time).c_str(), j.written, j.frames.size());
    const std::string verb = o.verb->name;
    if (o.verb->writes_card && verb != "resume" && verb != "undo" && !o.force) {
        refuse(o.verb->name, "refused until the cut-off write is resumed or undone (--force writes all the same)",
               EXIT_SETUP);
    }
}

int resume(const Options& o) {
    bool refused = false;
    std::vector<Journal> open = card_journals(true, &refused);
    if (open.empty()) {
        std::fprintf(stderr, "qor: no write verb was cut off on this card: nothing to resume\n");
        return refused ? EXIT_FILE_OPEN : EXIT_OK;
    }
    confirm_card_write(o, "resume the " + open.front().verb + " that was cut off on this card");
    progress_begin(static_cast<unsigned>(open.front().frames.size()), console_error_is_terminal() && !o.quiet);
    std::vector<bool> holds_new;
    const Journal& journal = open[journal_of_this_card(open, &holds_new)];
    unsigned written = 0;
    for (std::size_t i = 0; i < journal.frames.size(); ++i) {
        if (!holds_new[i]) {
            std::memcpy(frame_buffer, journal.frames[i].new_bytes, FRAME_BYTES);
            write_frame(journal.frames[i].address);
            ++written;
        }
        progress_frame();
    }
    journal_done(journal);
    progress_end();
    std::fprintf(stderr, "qor: the %s is finished: %u frames written\n", journal.verb.c_str(), written);
    return EXIT_OK;
}

int undo(const Options& o) {
    bool refused = false;
    std::vector<Journal> mine = card_journals(false, &refused);
    if (mine.empty()) {
        std::fprintf(stderr, "qor: no journal of this card in %s: nothing to undo\n", library_folder().c_str());
        return refused ? EXIT_FILE_OPEN : EXIT_OK;
    }
    confirm_card_write(o, "undo the " + mine.front().verb + " on this card");
    if (!o.no_journal) check_library();
    std::vector<bool> holds_new;
    const Journal& last = mine[journal_of_this_card(mine, &holds_new)];
    Journal journal;
    journal.link = last.link;
    journal.verb = "undo " + last.verb;
    journal.undoes = last.file;
    std::vector<bool> old_known;
    for (std::size_t i = 0; i < last.frames.size(); ++i) {
        if (!holds_new[i] || std::memcmp(last.frames[i].new_bytes, last.frames[i].old_bytes, FRAME_BYTES) == 0)
            continue;
        JournalFrame f{};
        f.address = last.frames[i].address;
        std::memcpy(f.old_bytes, last.frames[i].new_bytes, FRAME_BYTES);
        std::memcpy(f.new_bytes, last.frames[i].old_bytes, FRAME_BYTES);
        journal.frames.push_back(f);
        old_known.push_back(true);
    }
    // The journal taken back is closed: the card holds its old bytes again.
    if (o.no_journal) {
        for (const JournalFrame& f : journal.frames) {
            std::memcpy(frame_buffer, f.new_bytes, FRAME_BYTES);
            write_frame(f.address);
        }
    } else {
        apply_journaled(o, &journal, old_known);
    }
    journal_done(last);
    std::fprintf(stderr, "qor: the %s is undone: %zu frames put back\n", last.verb.c_str(), journal.frames.size());
    return EXIT_OK;
}

int backup_to_library(const Options& o) {
    Card card = formatted_card();
    progress_begin(CARD_FRAMES, console_error_is_terminal() && !o.quiet);
    for (unsigned b = 0; b < BLOCKS; ++b) {
        read_block(static_cast<std::uint8_t>(b));
        std::memcpy(card.image.data() + b * BLOCK_BYTES, block_buffer, BLOCK_BYTES);
    }
    progress_end();
    std::string path;
    std::string why;
    bool existed = false;
    if (!library_backup(card.image, card_link(), &path, &existed, &why)) refuse(library_folder(), why, EXIT_FILE_OPEN);
    if (existed) std::fprintf(stderr, "qor: the card is as it was in %s: nothing added\n", path.c_str());
    std::printf("%s\n", path.c_str());
    return EXIT_OK;
}

std::string when_text(long long time) { return local_time_text(time, "%Y-%m-%d %H:%M:%S"); }

int history(const Options& o) {
    std::vector<std::string> refused;
    const std::vector<LibraryEntry> entries = library_entries(&refused);
    for (const std::string& why : refused) std::fprintf(stderr, "qor: %s: passed over\n", why.c_str());
    for (const LibraryEntry& e : entries) {
        if (o.json) {
            std::string saves;
            for (const std::string& s : e.saves) saves += (saves.empty() ? "" : ",") + json_of_card_text(s);
            std::printf(
                "{\"file\":%s,\"kind\":%s,\"time\":%s,\"card\":%s,\"verb\":%s,\"state\":%s,\"frames\":%u,"
                "\"saves\":[%s]}\n",
                json_of_text(e.file).c_str(), json_of_text(e.kind).c_str(), json_of_text(when_text(e.time)).c_str(),
                json_of_text(e.link).c_str(), json_of_text(e.verb).c_str(), json_of_text(e.state).c_str(), e.frames,
                saves.c_str());
            continue;
        }
        std::printf("%s  %-7s  %s", when_text(e.time).c_str(), e.kind.c_str(), e.file.c_str());
        if (e.kind == "journal") std::printf("  %s (%s, %u frames)", e.verb.c_str(), e.state.c_str(), e.frames);
        if (e.kind == "backup") std::printf("  %zu saves", e.saves.size());
        std::printf("  %s\n", e.link.c_str());
    }
    return EXIT_OK;
}

void print_verb_help(const Verb& v) {
    std::printf("Usage: qor %s %s\n%s.\n", v.name, v.operands, v.what);
    if (v.writes_card) std::printf("Writes the card: asks at a terminal; through a pipe only with --yes.\n");
    std::printf(
        "Options: --yes --verify --no-verify --tries N --quiet --link LINK --wait N --ack N --flame N. See "
        "qor(1).\n");
}

// `qor serve` becomes qor-web (beside this program, or where this build
// made it), which runs each card operation as one of this program's verbs
// with the options this run was given for the link.
int serve(const Options& o) {
#ifndef QOR_WEB_BUILT
    (void)o;
    std::fprintf(stderr, "qor: serve: left out of this build: it needs cpp-httplib and nlohmann-json\n");
    return EXIT_SETUP;
#else
    const std::string self = process_own_path();
    const std::vector<std::string> programs{self.substr(0, self.rfind('/') + 1) + WEB_PROGRAM, QOR_WEB_BUILT};
    std::vector<std::string> args{"--program", self, "--port", std::to_string(o.port)};
    if (!o.listen.empty()) args.insert(args.end(), {"--listen", o.listen});
    args.emplace_back("--");
    if (!o.link.empty()) args.insert(args.end(), {"--link", o.link});
    args.insert(args.end(), {"--wait", std::to_string(o.wait), "--ack", std::to_string(o.ack)});
    if (o.flame >= 0) args.insert(args.end(), {"--flame", std::to_string(o.flame)});
    if (o.tries_given) args.insert(args.end(), {"--tries", std::to_string(o.tries)});
    if (o.verify) args.emplace_back("--verify");
    if (o.no_verify) args.emplace_back("--no-verify");
    if (o.force) args.emplace_back("--force");
    if (o.no_journal) args.emplace_back("--no-journal");
    std::string error;
    process_replace(programs, args, &error);
    std::fprintf(stderr, "qor: serve: cannot start the web page's server %s\n", error.c_str());
    return EXIT_SETUP;
#endif
}

}  // namespace

int run_command_line(int argc, char** argv, LinkSession* session) {
    const Options o = parse(argc, argv);
    if (o.help) {
        if (o.verb != nullptr) {
            print_verb_help(*o.verb);
        } else {
            std::fputs(USAGE, stdout);
            print_links();
        }
        return EXIT_OK;
    }
    if (std::strcmp(o.verb->name, "serve") == 0) return serve(o);
    run_messages_to_stderr(true);
    console_set_quiet(true);
    process_start();
    console_init();
    link_start(o.link.empty() ? nullptr : o.link.c_str(), session);
    // Writes on real hardware are proved by reading them back; the
    // simulated card stores exactly what it took.
    const VerifyChoice verify = link_verify_choice();
    const bool simulated = std::strcmp(session->backend->name, "sim") == 0;
    session->verify = o.verify || (!o.no_verify && (verify == VERIFY_ON || (verify == VERIFY_UNSET && !simulated)));
    session->tries = o.tries;
    run_set_report(report_card_writes);
    start_run();
    link_timing.wait_counter = static_cast<std::uint8_t>(o.wait);
    link_timing.ack_limit = ack_limit_of(o.ack);
    // No pause where the adaptor clocks the card, nor on the simulated one.
    const bool host_clocks_a_card = session->backend->bit_level && !simulated;
    link_timing.frame_delay_ms = o.flame >= 0         ? static_cast<std::uint8_t>(o.flame)
                                 : host_clocks_a_card ? BIT_LINK_FLAME
                                                      : std::uint8_t{0};
    const std::string verb = o.verb->name;
    if (verb != "history") cut_off_notice(o);
    int status = EXIT_OK;
    if (verb == "list") status = list(o);
    if (verb == "diff") status = diff_card(o);
    if (verb == "backup") status = backup(o);
    if (verb == "restore") status = restore(o);
    if (verb == "export") status = export_save(o);
    if (verb == "import") status = import_saves(o);
    if (verb == "delete") status = delete_save(o);
    if (verb == "format") status = format(o);
    if (verb == "resume") status = resume(o);
    if (verb == "undo") status = undo(o);
    if (verb == "history") status = history(o);
    end_normally();
    return status;
}
