// The verbs that read or write the card's content: the directory, a diff
// with a file, a whole-card backup and restore, one save's export, import
// and deletion, and the format. Each takes the run's options and gives the
// exit status; a refusal ends the run where it is met. The writes run as
// Write One Soft, Kill One Soft and Clear All Blocks do, inside a journal.
#pragma once

#include "control/options.h"

int verb_list(const Options& o);
int verb_diff(const Options& o);
int verb_backup(const Options& o);
int verb_export(const Options& o);

int verb_restore(const Options& o);
int verb_import(const Options& o);
int verb_delete(const Options& o);
int verb_format(const Options& o);
int verb_undelete(const Options& o);
