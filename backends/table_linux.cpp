// The back ends of a Linux build: the simulated card first (the default),
// then those of the adaptors people own, and those left out for a library
// this build did not find.
#include "backends/table.h"

const Backend* const LINK_BACKENDS[] = {
    &BACKEND_SIM,
#ifdef QOR_HAVE_GPIOD
    &BACKEND_GPIOD,
#endif
    &BACKEND_MEMCARDUINO, &BACKEND_PS1CARDLINK, &BACKEND_DEXDRIVE,
#ifdef QOR_HAVE_LIBUSB
    &BACKEND_PS3,
#endif
};
const unsigned LINK_BACKEND_COUNT = sizeof LINK_BACKENDS / sizeof LINK_BACKENDS[0];

const MissingBackend LINK_MISSING[] = {
#ifndef QOR_HAVE_GPIOD
    {"gpiod", "it needs libgpiod 1.6 at build time (Debian: libgpiod-dev)"},
#endif
#ifndef QOR_HAVE_LIBUSB
    {"ps3", "it needs libusb-1.0 at build time (Debian: libusb-1.0-0-dev)"},
#endif
    {"", ""},
};
const unsigned LINK_MISSING_COUNT = sizeof LINK_MISSING / sizeof LINK_MISSING[0] - 1;
