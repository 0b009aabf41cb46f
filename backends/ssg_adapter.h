// The simulated card's adapter (sim/adapter.h) as the lines beneath the
// SSG model: for the simulated card's back end, and for the test binding,
// the fake PC-9801's sound board and the fuzz targets that put the model
// over the simulated card.
#pragma once

#include "backends/ssg.h"

extern const SsgLines SSG_ADAPTER_LINES;
