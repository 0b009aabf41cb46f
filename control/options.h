// The command line's words: the options a run may be given (each named
// once, in OPTIONS, with its value and its line of help), what a run was
// given (Options), and the parser that reads argv against the verb table
// (control/verbs.h): an unknown verb or option, a value out of range, an
// option the verb does not take, or the wrong number of arguments ends the
// run with one line and EXIT_SETUP.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Verb;

// Each option, as a bit: a verb's row says which of the verb's own options
// it takes; the link's options (OPTIONS_EVERY_VERB) go with every verb.
enum OptionFlag : std::uint32_t {
    OPT_YES = 1U << 0,
    OPT_VERIFY = 1U << 1,
    OPT_NO_VERIFY = 1U << 2,
    OPT_TRIES = 1U << 3,
    OPT_QUIET = 1U << 4,
    OPT_FORCE = 1U << 5,
    OPT_NO_JOURNAL = 1U << 6,
    OPT_LINK = 1U << 7,
    OPT_WAIT = 1U << 8,
    OPT_ACK = 1U << 9,
    OPT_FLAME = 1U << 10,
    OPT_HELP = 1U << 11,
    OPT_JSON = 1U << 12,
    OPT_ICONS = 1U << 13,
    OPT_CHANGED = 1U << 14,
    OPT_AS = 1U << 15,
    OPT_SAVE = 1U << 16,
    OPT_PORT = 1U << 17,
    OPT_LISTEN = 1U << 18,
    OPT_ALL = 1U << 19,
    OPT_LABEL = 1U << 20,
    OPT_HEALTH = 1U << 21,
    OPT_BLOCKS = 1U << 22,
    OPT_IF_DIRECTORY = 1U << 23,
};
constexpr std::uint32_t OPTIONS_EVERY_VERB = OPT_YES | OPT_VERIFY | OPT_NO_VERIFY | OPT_TRIES | OPT_QUIET | OPT_FORCE |
                                             OPT_NO_JOURNAL | OPT_LINK | OPT_WAIT | OPT_ACK | OPT_FLAME | OPT_HELP |
                                             OPT_IF_DIRECTORY;

struct OptionRow {
    const char* name;   // "--tries"
    const char* value;  // "N", or nullptr for a switch
    OptionFlag flag;
    const char* help;  // for qor --help; "" where a row of the same line says it
};
extern const OptionRow OPTIONS[];
extern const unsigned OPTION_COUNT;

// A frame that fails this many attempts in a row ends a verb: far more than
// a flaky card or a glitch on the line costs, few enough that a card that
// is gone ends the run in seconds rather than never.
constexpr unsigned DEFAULT_TRIES = 100;
constexpr unsigned MOST_TRIES = 1000000;
// The web page's port where --port does not say.
constexpr unsigned DEFAULT_SERVE_PORT = 8650;

struct Options {
    const Verb* verb = nullptr;
    std::vector<std::string> operands;
    std::uint32_t given = 0;  // OptionFlag bits of the options given
    bool yes = false;
    bool verify = false;
    bool quiet = false;
    bool json = false;
    bool icons = false;
    bool blocks = false;  // list --json: every block, and the directory's digest
    bool changed = false;
    bool all = false;
    bool health = false;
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
    unsigned port = DEFAULT_SERVE_PORT;
    std::string listen;
    std::string label;         // backup: the label it goes into the library with
    std::string if_directory;  // a write: the digest the card's directory must have
};

// argv read whole against the verb table; with --help, the verb (if any)
// and nothing else checked.
Options parse_options(int argc, char** argv, const Verb* table, unsigned count);

// A refusal of the command line itself: one line naming qor --help, and
// EXIT_SETUP.
[[noreturn]] void usage(const std::string& why);
