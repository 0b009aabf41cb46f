// The one back end of a PC-9801 build: the card on the sound board's SSG.
#include "backends/pc98_machine.h"
#include "backends/table.h"

namespace {

void start(void* /*state*/, const char* argument) {
    if (*argument != '\0') backend_refuse("pc98", std::string("takes no argument, not '") + argument + "'");
    pc98_start();
}

}  // namespace

const Backend BACKEND_PC98 = {"pc98",
                              "a card on the PC-9801 sound board's SSG",
                              true,
                              nullptr,
                              start,
                              bit_read_attempt,
                              bit_write_attempt,
                              bit_pause,
                              bit_command};

const Backend* const LINK_BACKENDS[] = {&BACKEND_PC98};
const unsigned LINK_BACKEND_COUNT = 1;
const MissingBackend LINK_MISSING[] = {{"", ""}};
const unsigned LINK_MISSING_COUNT = 0;
