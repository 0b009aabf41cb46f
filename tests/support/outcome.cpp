// The whole-run harness.
#include "tests/support/outcome.h"

#include <dirent.h>

namespace {

// Plays one dialogue in a new temporary directory and collects everything the run left there, so
// that tests can compare whole outcomes. The names here are the outputs gathered by content; other
// unexpected names are only listed.
const char* const FILES[] = {"MC_ONE.DAT", "MC_BLK.DAT", "MC_ALL.DAT"};

}  // namespace

Outcome run_outcome(const Start& start, const std::string& answers, const std::string& faults,
                    const std::string& binary, bool port_log, const std::map<std::string, std::string>& env) {
    Program program;
    program.binary = binary;
    program.dir = make_temp_dir();
    program.env = env;
    program.env["QOR_SIM_TRACE"] = program.path("trace");
    if (port_log) program.env["QOR_PORTLOG"] = program.path("ports");
    if (!faults.empty()) program.env["QOR_SIM_FAULTS"] = faults;
    write_file(program.path("card.mcr"), start.card);
    for (const auto& [name, bytes] : start.files) write_file(program.path(name), bytes);
    Outcome o;
    o.result = program.run(dialogue(answers));
    o.card = read_file(program.path("card.mcr"));
    for (const char* name : FILES)
        if (file_exists(program.path(name))) o.files[name] = read_file(program.path(name));
    o.trace = read_lines(program.path("trace"));
    // The PS3 adaptor's start asks the card's Get ID, a command of no frame.
    if (test_link() == "ps3" && !o.trace.empty() && o.trace.front() == "X") o.trace.erase(o.trace.begin());
    if (port_log) o.ports = read_file(program.path("ports"));
    DIR* d = opendir(program.dir.c_str());
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != ".." && n != "card.mcr" && n != "trace" && n != "ports" && o.files.count(n) == 0) {
            o.others.push_back(n);
        }
    }
    closedir(d);
    return o;
}
