// The verb table: one row per verb of the command line, with its function,
// the options it takes beyond the link's, its arguments, its line of help
// and its usage. The dispatch, qor --help, qor VERB --help, the refusal of
// an option a verb does not take, the bash completion's words (qor
// --complete) and the manual's synopsis (qor --synopsis) all come from it.
// A new verb is a row here and a function beside its kind.
#pragma once

#include <cstdint>

#include "control/options.h"
#include "control/verb_row.h"

extern const Verb VERBS[];
extern const unsigned VERB_COUNT;

// qor --help (with the links of this build after it), qor VERB --help.
void print_usage();
void print_verb_help(const Verb& verb);
// qor --complete: the verbs, a line each; qor --complete VERB: the options
// it takes, a line each ("--tries N" where it takes a value), and "FILES"
// where its arguments are files.
int print_completion(int argc, char** argv);
// qor --synopsis: the manual's SYNOPSIS section, as roff.
void print_synopsis();
