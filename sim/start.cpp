// Simulator start-up. Everything it needs comes from the environment, since
// the program takes no arguments; every refusal happens before the program
// has printed anything or touched the card.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/adapter.h"
#include "sim/card.h"
#include "sim/image.h"
#include "sim/start.h"
#include "sim/trace.h"

namespace {

constexpr const char* DEFAULT_CARD = "card.mcr";

// Logs this start created, removed again where it is refused.
std::vector<std::string> created_logs;

[[noreturn]] void refuse(const char* what, const char* name, const std::string& why) {
    std::fprintf(stderr, "qor: %s %s: %s\n", what, name, why.c_str());
    sim_log_close_all();
    for (const std::string& path : created_logs) unlink(path.c_str());
    std::exit(SIM_EXIT_SETUP);
}

bool exists(const char* path) {
    struct stat info {};
    return stat(path, &info) == 0;
}

// A path as its directory's real path and its last part, for names of
// files that do not exist yet.
std::string canonical(const char* path) {
    const std::string whole = path;
    const std::size_t slash = whole.find_last_of('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : whole.substr(0, slash);
    char real[PATH_MAX];
    if (realpath(directory.c_str(), real) == nullptr) return whole;
    return std::string(real) + "/" + whole.substr(slash == std::string::npos ? 0 : slash + 1);
}

// Whether two names, through any link, are one file.
bool same_file(const char* a, const char* b) {
    struct stat first {};
    struct stat second {};
    if (stat(a, &first) == 0 && stat(b, &second) == 0) {
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    }
    return canonical(a) == canonical(b);
}

const char* set_or_null(const char* value) { return value != nullptr && *value != '\0' ? value : nullptr; }

void power_up(const SimFaults& faults) {
    adapter_reset();
    card_power_up();
    faults_configure(faults);
}

}  // namespace

void sim_start_from_environment(std::string* notice, bool read_only) {
    std::string error;
    const char* faults_text = std::getenv("QOR_SIM_FAULTS");
    SimFaults faults;
    if (faults_text != nullptr && !sim_parse_faults(faults_text, &faults, &error)) {
        refuse("QOR_SIM_FAULTS", faults_text, error);
    }
    const char* card = std::getenv("QOR_CARD");
    if (card == nullptr || *card == '\0') card = DEFAULT_CARD;
    // The port log under the simulator's own name or the one every binding
    // takes; both may be set only to the same file.
    const char* sim_port_log = set_or_null(std::getenv("QOR_SIM_PORTLOG"));
    const char* any_port_log = set_or_null(std::getenv("QOR_PORTLOG"));
    if (sim_port_log != nullptr && any_port_log != nullptr && std::string(sim_port_log) != any_port_log) {
        refuse("QOR_SIM_PORTLOG", sim_port_log, std::string("differs from QOR_PORTLOG=") + any_port_log);
    }
    struct Log {
        SimLog log;
        const char* variable;
        const char* path;
    };
    const Log logs[] = {{SIM_TRACE_LOG, "QOR_SIM_TRACE", set_or_null(std::getenv("QOR_SIM_TRACE"))},
                        {SIM_PORT_LOG, sim_port_log != nullptr ? "QOR_SIM_PORTLOG" : "QOR_PORTLOG",
                         sim_port_log != nullptr ? sim_port_log : any_port_log}};
    // A log appended to the card image would spoil the card.
    for (const Log& l : logs) {
        if (l.path != nullptr && same_file(l.path, card)) {
            refuse(l.variable, l.path, std::string("is the card image ") + card + " (QOR_CARD)");
        }
    }
    // The logs, then the image; a refusal removes what this start created.
    for (const Log& l : logs) {
        if (l.path == nullptr) continue;
        const bool existed = exists(l.path);
        if (!sim_log_open(l.log, l.path, &error)) refuse(l.variable, l.path, error);
        if (!existed) created_logs.emplace_back(l.path);
    }
    bool created = false;
    if (!image_open_file(card, &created, &error, read_only)) refuse("card image", card, error);
    created_logs.clear();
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
