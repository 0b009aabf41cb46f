// The command line's options and its parser: options may stand before or
// after a verb's arguments, as GNU tools take them, "--name=value" or
// "--name value"; "--" ends them. Which verb takes which option is the verb
// table's (control/verbs.cpp); the few rules between options are here.
#include "control/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/settings.h"
#include "base/shared.h"
#include "card/layout.h"
#include "control/verb_row.h"
#include "saves/games.h"

const OptionRow OPTIONS[] = {
    {"--yes", nullptr, OPT_YES, "write the card without asking (needed where standard input is no terminal)"},
    {"--verify", nullptr, OPT_VERIFY,
     "read every written frame back (QOR_VERIFY=1; the default but on\nthe simulated card)"},
    {"--no-verify", nullptr, OPT_NO_VERIFY, "do not read written frames back (QOR_VERIFY=0)"},
    {"--tries", "N", OPT_TRIES,
     "a frame that fails N attempts in a row ends the run (status 67;\ndefault 100, 0 for ever)"},
    {"--quiet", nullptr, OPT_QUIET, "no progress bar"},
    {"--force", nullptr, OPT_FORCE,
     "write although a write verb on this card was cut off; replace a\nfile export would write"},
    {"--no-journal", nullptr, OPT_NO_JOURNAL, "write without a journal (no undo, no resume)"},
    {"--link", "LINK", OPT_LINK, "the card (QOR_LINK; the links are listed below)"},
    {"--wait", "N", OPT_WAIT,
     "the link timings (defaults 1, 1, and FLAME 16 on the GPIO\nlines, 0 on the adaptors and the simulated card)"},
    {"--ack", "N", OPT_ACK, ""},
    {"--flame", "N", OPT_FLAME, ""},
    {"--help", nullptr, OPT_HELP, "this text; qor VERB --help, the verb's"},
    {"--json", nullptr, OPT_JSON, "one JSON object a line"},
    {"--icons", nullptr, OPT_ICONS, "with --json: each save's title and icon frames, as hex"},
    {"--blocks", nullptr, OPT_BLOCKS,
     "with --json: a line for every block that starts no save, and the\ndirectory's digest"},
    {"--if-directory", "DIGEST", OPT_IF_DIRECTORY,
     "go on only where the card's directory has the digest\nthat list --json --blocks gave (else status 64)"},
    {"--changed", nullptr, OPT_CHANGED, "write only the frames that differ, and say how many"},
    {"--all", nullptr, OPT_ALL, "restore: write every frame; export: every save"},
    {"--label", "TEXT", OPT_LABEL, "the backup's label in the library"},
    {"--health", nullptr, OPT_HEALTH, "read the whole card twice, and write a free frame back"},
    {"--as", "NAME", OPT_AS, "the name a raw save goes on the card under"},
    {"--save", "N|NAME", OPT_SAVE, "the save of a card file to import, its first block or its name"},
    {"--port", "N", OPT_PORT, "the page's port (0: any free port)"},
    {"--listen", "ADDR", OPT_LISTEN, "the page's address"},
};
const unsigned OPTION_COUNT = sizeof OPTIONS / sizeof OPTIONS[0];

void usage(const std::string& why) {
    std::fprintf(stderr, "qor: %s (see qor --help or qor(1))\n", why.c_str());
    std::exit(EXIT_SETUP);
}

namespace {

unsigned timing(const std::string& option, const std::string& value) {
    unsigned long long n = 0;
    if (!decimal_of(value, 255, &n)) usage(option + " takes a number from 0 to 255, not '" + value + "'");
    return static_cast<unsigned>(n);
}

unsigned count(const std::string& option, const std::string& value) {
    unsigned long long n = 0;
    if (!decimal_of(value, MOST_TRIES, &n)) {
        usage(option + " takes a number from 0 (for ever) to " + std::to_string(MOST_TRIES) + ", not '" + value + "'");
    }
    return static_cast<unsigned>(n);
}

unsigned port_of(const std::string& value) {
    unsigned long long n = 0;
    if (!decimal_of(value, MOST_TCP_PORT, &n))
        usage("--port takes a number from 0 (any free port) to 65535, not '" + value + "'");
    return static_cast<unsigned>(n);
}

// The option's value into its field.
void take(Options* o, OptionFlag flag, const std::string& value) {
    switch (flag) {
        case OPT_YES: o->yes = true; break;
        case OPT_VERIFY: o->verify = true; break;
        case OPT_NO_VERIFY: o->no_verify = true; break;
        case OPT_TRIES: o->tries = count("--tries", value); break;
        case OPT_QUIET: o->quiet = true; break;
        case OPT_FORCE: o->force = true; break;
        case OPT_NO_JOURNAL: o->no_journal = true; break;
        case OPT_LINK: o->link = value; break;
        case OPT_WAIT: o->wait = timing("--wait", value); break;
        case OPT_ACK: o->ack = timing("--ack", value); break;
        case OPT_FLAME: o->flame = static_cast<int>(timing("--flame", value)); break;
        case OPT_HELP: o->help = true; break;
        case OPT_JSON: o->json = true; break;
        case OPT_ICONS: o->icons = true; break;
        case OPT_BLOCKS: o->blocks = true; break;
        case OPT_IF_DIRECTORY:
            if (value.size() != DIRECTORY_DIGEST_CHARS ||
                value.find_first_not_of("0123456789abcdef") != std::string::npos)
                usage("--if-directory takes the sixteen hex digits list --json --blocks gave, not '" + value + "'");
            o->if_directory = value;
            break;
        case OPT_CHANGED: o->changed = true; break;
        case OPT_ALL: o->all = true; break;
        case OPT_LABEL: o->label = value; break;
        case OPT_HEALTH: o->health = true; break;
        case OPT_AS: o->as = value; break;
        case OPT_SAVE: o->save = value; break;
        case OPT_PORT: o->port = port_of(value); break;
        case OPT_LISTEN:
            if (value.empty()) usage("--listen takes an address");
            o->listen = value;
            break;
    }
}

const OptionRow* option_named(const std::string& word) {
    for (unsigned i = 0; i < OPTION_COUNT; ++i) {
        const OptionRow& row = OPTIONS[i];
        const std::size_t n = std::strlen(row.name);
        if (word.compare(0, n, row.name) == 0 && (word.size() == n || (row.value != nullptr && word[n] == '=')))
            return &row;
    }
    return nullptr;
}

// "--json goes with list, diff and history": the verbs whose rows take it.
std::string goes_with(const OptionRow& row, const Verb* table, unsigned count) {
    std::vector<std::string> verbs;
    for (unsigned i = 0; i < count; ++i) {
        if ((table[i].options & row.flag) != 0) verbs.emplace_back(table[i].name);
    }
    std::string text = std::string(row.name) + " goes with ";
    for (std::size_t i = 0; i < verbs.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == verbs.size() ? " and " : ", ") + verbs[i];
    }
    return text;
}

// What the verb's row allows, and the rules between options.
void check(const Options& o, const Verb* table, unsigned count) {
    const Verb& v = *o.verb;
    if (o.operands.size() < v.least || o.operands.size() > v.most) {
        usage(std::string(v.name) + " takes " + (v.most == 0 ? "no arguments" : v.operands));
    }
    for (unsigned i = 0; i < OPTION_COUNT; ++i) {
        const OptionRow& row = OPTIONS[i];
        if ((o.given & row.flag) != 0 && ((v.options | OPTIONS_EVERY_VERB) & row.flag) == 0)
            usage(goes_with(row, table, count));
    }
    if (o.icons && !o.json) usage("--icons goes with list --json");
    if (o.blocks && !o.json) usage("--blocks goes with list --json");
    if (!o.if_directory.empty() && !v.needs_card) usage("--if-directory goes with the verbs that use the card");
    if (o.verify && o.no_verify) usage("--verify and --no-verify say opposite things");
    if (o.all && o.changed) usage("--all and --changed say opposite things");
    if (o.all && o.verb->run != nullptr && std::string(o.verb->name) == "export" && o.operands.size() != 1)
        usage("export --all takes one DIR");
    if ((o.given & OPT_LABEL) != 0 && !o.operands.empty()) usage("--label goes with a backup into the library");
    if (!o.as.empty() && o.operands.size() != 1) usage("--as names the save of one raw save file");
    if (!o.as.empty() && !save_name_fault(o.as).empty()) usage("--as " + save_name_fault(o.as));
}

}  // namespace

const Verb* verb_in(const Verb* table, unsigned count, const std::string& name) {
    for (unsigned i = 0; i < count; ++i) {
        if (name == table[i].name) return &table[i];
    }
    return nullptr;
}

Options parse_options(int argc, char** argv, const Verb* table, unsigned count) {
    Options o;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (options_end || a.empty() || a[0] != '-' || a == "-") {
            if (o.verb == nullptr) {
                o.verb = verb_in(table, count, a);
                if (o.verb == nullptr) usage("unknown verb '" + a + "'");
            } else {
                o.operands.push_back(a);
            }
            continue;
        }
        if (a == "--") {
            options_end = true;
            continue;
        }
        if (a == "--version") usage("--version stands alone: qor --version");
        const OptionRow* row = option_named(a);
        if (row == nullptr) usage("unknown option '" + a + "'");
        std::string value;
        if (row->value != nullptr) {
            const std::size_t n = std::strlen(row->name);
            if (a.size() > n) {
                value = a.substr(n + 1);
            } else {
                if (i + 1 >= argc) usage(std::string(row->name) + " needs a value");
                value = argv[++i];
            }
        }
        take(&o, row->flag, value);
        o.given |= row->flag;
    }
    if (o.help) return o;
    if (o.verb == nullptr) usage("no verb");
    check(o, table, count);
    return o;
}
