// qor probe [--health] [--json]: what the card is (its capacity, its make,
// its health) and whether it is safe to write, in one verdict.
#pragma once

#include "control/options.h"

int verb_probe(const Options& o);
