// A row of the verb table (control/verbs.h): what the command line knows of
// one verb before it runs it, for the parser, the help and the verbs that
// ask it (whether the verb writes the card, its name for messages).
#pragma once

#include <cstdint>
#include <string>

struct Options;

struct Verb {
    const char* name;
    int (*run)(const Options& o);
    const char* operands;   // "FILE [FILE]" for messages, "" for none
    std::uint32_t options;  // OptionFlag bits of its own options
    unsigned least;         // how many arguments, at least and at most
    unsigned most;
    bool writes_card;      // asks first, runs in a journal, waits for a cut-off write
    bool needs_card;       // starts the link, and hears of a cut-off write, before it runs
    bool files;            // its arguments are files (for completion)
    const char* synopsis;  // its usage line in qor --help
    const char* help;      // its lines of help there; the first, for qor VERB --help
};

// The row of `name` in `table`, or nullptr.
const Verb* verb_in(const Verb* table, unsigned count, const std::string& name);
