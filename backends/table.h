// The back ends of this build (link/backend.h), each defined by its unit,
// and what they share at their start.
#pragma once

#include <string>

#include "link/backend.h"

extern const Backend BACKEND_SIM;
extern const Backend BACKEND_GPIOD;
extern const Backend BACKEND_MEMCARDUINO;
extern const Backend BACKEND_PS1CARDLINK;
extern const Backend BACKEND_DEXDRIVE;
extern const Backend BACKEND_PS3;
extern const Backend BACKEND_PC98;
