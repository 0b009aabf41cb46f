// qor serve: the run becomes the web page's server, the program qor-web,
// with the options this run was given for the link.
#pragma once

#include "control/options.h"

int verb_serve(const Options& o);
