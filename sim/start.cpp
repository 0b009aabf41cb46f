// Simulator start-up. Everything it needs comes from the environment, since
// the program takes no arguments; every refusal happens before the program
// has printed anything or touched the card.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/card.h"
#include "sim/chip.h"
#include "sim/image.h"
#include "sim/sim.h"
#include "sim/trace.h"

namespace {

constexpr const char* DEFAULT_CARD = "card.mcr";

[[noreturn]] void refuse(const char* what, const char* name, const std::string& why) {
    std::fprintf(stderr, "qor: %s %s: %s\n", what, name, why.c_str());
    std::exit(SIM_EXIT_SETUP);
}

const char* set_or_null(const char* value) { return value != nullptr && *value != '\0' ? value : nullptr; }

void power_up(const SimFaults& faults) {
    chip_reset();
    card_power_up();
    faults_configure(faults);
}

}  // namespace

void sim_start_from_environment(std::string* notice) {
    std::string error;
    const char* faults_text = std::getenv("QOR_SIM_FAULTS");
    SimFaults faults;
    if (faults_text != nullptr && !sim_parse_faults(faults_text, &faults, &error)) {
        refuse("QOR_SIM_FAULTS", faults_text, error);
    }
    const char* trace = std::getenv("QOR_SIM_TRACE");
    if (trace != nullptr && *trace != '\0' && !sim_log_open(SIM_TRACE_LOG, trace, &error)) {
        refuse("QOR_SIM_TRACE", trace, error);
    }
    // The port log under the simulator's own name or the one every binding
    // takes; both may be set only to the same file.
    const char* sim_port_log = set_or_null(std::getenv("QOR_SIM_PORTLOG"));
    const char* any_port_log = set_or_null(std::getenv("QOR_PORTLOG"));
    if (sim_port_log != nullptr && any_port_log != nullptr && std::string(sim_port_log) != any_port_log) {
        refuse("QOR_SIM_PORTLOG", sim_port_log, std::string("differs from QOR_PORTLOG=") + any_port_log);
    }
    const char* port_log = sim_port_log != nullptr ? sim_port_log : any_port_log;
    if (port_log != nullptr && !sim_log_open(SIM_PORT_LOG, port_log, &error)) {
        refuse(sim_port_log != nullptr ? "QOR_SIM_PORTLOG" : "QOR_PORTLOG", port_log, error);
    }
    // The image last: nothing is created for a run refused for another reason.
    const char* card = std::getenv("QOR_CARD");
    if (card == nullptr || *card == '\0') card = DEFAULT_CARD;
    bool created = false;
    if (!image_open_file(card, &created, &error)) refuse("card image", card, error);
    if (created) {
        char full[PATH_MAX];
        const std::string text = std::string("qor: card image ") + (realpath(card, full) != nullptr ? full : card) +
                                 " was missing: created a formatted card\n";
        if (notice != nullptr) {
            *notice = text;
        } else {
            std::fputs(text.c_str(), stderr);
        }
    }
    power_up(faults);
}

void sim_start_in_memory(const std::uint8_t* image, const SimFaults& faults) {
    image_use_memory(image);
    power_up(faults);
}

bool sim_port_log_enabled() { return sim_log_enabled(SIM_PORT_LOG); }
