// The verb table, and what is printed from it: the usage, a verb's help,
// the completion's words and the manual's synopsis.
#include "control/verbs.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/shared.h"
#include "control/card_verbs.h"
#include "control/history.h"
#include "control/journal_verbs.h"
#include "control/probe.h"
#include "control/serve_verb.h"
#include "link/backend.h"
#include "saves/formats.h"

const Verb VERBS[] = {
    {"list", verb_list, "", OPT_JSON | OPT_ICONS | OPT_BLOCKS, 0, 0, false, true, false,
     "list [--json [--icons] [--blocks]]",
     "the card's directory (--json: one JSON object a save;\n--icons: with its title and icon frames, as "
     "hex;\n--blocks: "
     "every other block, and the directory's digest)"},
    {"diff", verb_diff, "FILE [--json]", OPT_JSON, 1, 1, false, true, true, "diff FILE [--json]",
     "the card's saves against FILE's (a card or a save file):\nadded, removed, changed; status 1 where they differ"},
    {"backup", verb_backup, "[FILE]", OPT_LABEL, 0, 1, false, true, true, "backup [FILE]",
     "the whole card into FILE, in the card format its name says:\n{card formats};\nwithout FILE into the library, "
     "once for each content, and says where"},
    {"restore", verb_restore, "FILE [--changed]", OPT_CHANGED | OPT_ALL, 1, 1, true, true, true,
     "restore FILE [--changed]",
     "FILE (any card format, or a library backup's number or name)\nonto the card: only the frames that differ are "
     "written\n(--changed says how many; --all writes every frame)"},
    {"export", verb_export, "SAVE [FILE]", OPT_ALL, 1, 2, false, true, true, "export SAVE [FILE] | --all DIR",
     "one save (its first block, or its name) into FILE\n({save formats}, MC_ONE.DAT, or the save's name;\ndefault "
     "NAME.mcs; an existing FILE only with --force); --all: every\nsave into DIR as NAME.mcs"},
    {"import", verb_import, "FILE...", OPT_AS | OPT_SAVE, 1, 1000, true, true, true, "import FILE...",
     "each save file onto the card, as Write One Soft does"},
    {"delete", verb_delete, "SAVE", 0, 1, 1, true, true, false, "delete SAVE", "one save zeroed and freed"},
    {"undelete", verb_undelete, "SAVE", 0, 1, 1, true, true, false, "undelete SAVE",
     "a save the console deleted (its first block, or its name) brought\nback, where its chain is whole and no block "
     "was reused"},
    {"format", verb_format, "", 0, 0, 0, true, true, false, "format", "the whole card formatted"},
    {"resume", verb_resume, "", 0, 0, 0, true, true, false, "resume",
     "finish the step or the undo or redo that was cut off on this card"},
    {"undo", verb_undo, "[N]", 0, 0, 1, true, true, false, "undo [N]",
     "take back the newest N steps of this card's history (1), whole,\nnewest first; a step cut off is taken back "
     "first"},
    {"redo", verb_redo, "[N]", 0, 0, 1, true, true, false, "redo [N]",
     "put back the N steps undone last (1), oldest first"},
    {"probe", verb_probe, "", OPT_JSON | OPT_HEALTH, 0, 0, true, true, false, "probe [--health] [--json]",
     "what the card is and whether it is safe to write: its capacity\n(a 64 KiB card sold as 128 KiB), its make, its "
     "health"},
    {"history", verb_history, "[--json]", OPT_JSON, 0, 0, false, false, false, "history [--json]",
     "each card's history, newest first: its steps with their state and\nwhat they changed, where the card stands, "
     "and its backups"},
    {"serve", verb_serve, "[--port N] [--listen ADDR]", OPT_PORT | OPT_LISTEN, 0, 0, false, false, false,
     "serve [--port N] [--listen ADDR]",
     "the card in a web page (default 127.0.0.1:8650, --port 0 any\nfree port); the first line out is the address to "
     "open"},
};
const unsigned VERB_COUNT = sizeof VERBS / sizeof VERBS[0];

namespace {

constexpr int USAGE_COLUMN = 28;  // where a verb's or an option's help begins

// A verb's help with the formats' extensions from their own table.
std::string with_formats(const char* text) {
    std::string all = text;
    for (const auto& [token, kind] :
         {std::pair{"{card formats}", FORMAT_CARD}, std::pair{"{save formats}", FORMAT_SAVE}}) {
        const std::size_t at = all.find(token);
        if (at != std::string::npos) all.replace(at, std::strlen(token), format_extensions(kind));
    }
    return all;
}

// `text`'s lines, the first after `head` (or on a line of its own below a
// longer head), the rest under it.
void print_column(const std::string& head, const char* text) {
    std::string line = "  " + head;
    if (line.size() + 1 >= USAGE_COLUMN) {
        std::printf("%s\n", line.c_str());
        line.clear();
    }
    const std::string all = with_formats(text);
    std::size_t from = 0;
    while (from <= all.size()) {
        const std::size_t end = all.find('\n', from);
        const std::string piece = all.substr(from, end == std::string::npos ? std::string::npos : end - from);
        line.resize(USAGE_COLUMN, ' ');
        std::printf("%s%s\n", line.c_str(), piece.c_str());
        line.clear();
        if (end == std::string::npos) break;
        from = end + 1;
    }
}

std::string option_word(const OptionRow& row) {
    return row.value == nullptr ? row.name : std::string(row.name) + " " + row.value;
}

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

}  // namespace

void print_usage() {
    std::printf(
        "Usage: qor\n"
        "       qor VERB [OPTION]... [ARGUMENT]...\n"
        "       qor --help | --version\n"
        "With no arguments, the dialogue: three link timings, the menu and one\n"
        "command, on the files MC_ONE.DAT, MC_BLK.DAT and MC_ALL.DAT here.\n"
        "Verbs:\n");
    for (const Verb& v : VERBS) print_column(v.synopsis, v.help);
    std::printf("Options of every verb, anywhere among its arguments:\n");
    // A row whose help is "" shares the line of the row before it.
    for (unsigned i = 0; i < OPTION_COUNT; ++i) {
        const OptionRow& row = OPTIONS[i];
        if ((row.flag & OPTIONS_EVERY_VERB) == 0 || *row.help == '\0') continue;
        std::string words = option_word(row);
        for (unsigned k = i + 1; k < OPTION_COUNT && *OPTIONS[k].help == '\0'; ++k)
            words += ", " + option_word(OPTIONS[k]);
        print_column(words, row.help);
    }
    std::printf(
        "Environment:\n"
        "  QOR_LINK        the card (default sim; the links are listed below)\n"
        "  QOR_CARD        the simulated card's image (default card.mcr)\n"
        "  QOR_VERIFY=1    read every written frame back\n"
        "  QOR_LIBRARY     the folder of backups and journals (default ~/.local/share/qor)\n"
        "  QOR_SIM_FAULTS, QOR_SIM_TRACE, QOR_PORTLOG  faults and logs\n"
        "  QOR_GPIO_CHIP, QOR_GPIO_LINES               the GPIO back end's lines\n"
        "Exit statuses are the dialogue's; see qor(1).\n"
        "Links in this build (QOR_LINK, --link):\n");
    print_links();
}

void print_verb_help(const Verb& v) {
    // Its whole help, as one text: the line breaks are the usage's columns.
    std::string help = with_formats(v.help);
    for (char& c : help) c = c == '\n' ? ' ' : c;
    std::printf("Usage: qor %s\n%s.\n", v.synopsis, help.c_str());
    if (v.writes_card) std::printf("Writes the card: asks at a terminal; through a pipe only with --yes.\n");
    std::string own;
    for (unsigned i = 0; i < OPTION_COUNT; ++i) {
        const OptionRow& row = OPTIONS[i];
        if ((v.options & row.flag) != 0) own += " " + option_word(row);
    }
    if (!own.empty()) std::printf("Its options:%s.\n", own.c_str());
    std::string every;
    for (unsigned i = 0; i < OPTION_COUNT; ++i) {
        const OptionRow& row = OPTIONS[i];
        if ((OPTIONS_EVERY_VERB & row.flag) != 0 && row.flag != OPT_HELP) every += " " + option_word(row);
    }
    std::printf("Options:%s. See qor(1).\n", every.c_str());
}

int print_completion(int argc, char** argv) {
    if (argc < 3) {
        for (const Verb& v : VERBS) std::printf("%s\n", v.name);
        return EXIT_OK;
    }
    const Verb* v = verb_in(VERBS, VERB_COUNT, argv[2]);
    for (unsigned i = 0; i < OPTION_COUNT; ++i) {
        const OptionRow& row = OPTIONS[i];
        if (((v != nullptr ? v->options : 0U) | OPTIONS_EVERY_VERB) & row.flag)
            std::printf("%s\n", option_word(row).c_str());
    }
    if (v == nullptr) std::printf("--version\n");
    if (v != nullptr && v->files) std::printf("FILES\n");
    return EXIT_OK;
}

void print_synopsis() {
    std::printf(".SH SYNOPSIS\n.B qor\n");
    for (const Verb& v : VERBS) {
        std::printf(".br\n.B qor %s\n", v.name);
        // The verb's own options the usage line leaves out come after it.
        std::string words = std::string(v.synopsis).substr(std::strlen(v.name));
        for (unsigned i = 0; i < OPTION_COUNT; ++i) {
            const OptionRow& row = OPTIONS[i];
            if ((v.options & row.flag) != 0 && words.find(row.name) == std::string::npos)
                words += " [" + option_word(row) + "]";
        }
        if (words.empty()) continue;
        std::string roff;
        for (const char c : words.substr(1)) roff += c == '-' ? std::string("\\-") : std::string(1, c);
        std::printf("%s\n", roff.c_str());
    }
    std::printf(".br\n.B qor \\-\\-help\n.br\n.B qor \\-\\-version\n");
}
