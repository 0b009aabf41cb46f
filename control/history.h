// What the library holds, for people and scripts: backups and journals,
// newest first (qor history), and the whole card put into it (qor backup
// with no file).
#pragma once

#include "control/options.h"

int verb_history(const Options& o);
int backup_to_library(const Options& o);
