// End-to-end scenario helpers.
#include "tests/support/card_run.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

// Runs commands on a card in a temporary directory and gives tests the expected prompts, the
// card's bytes and the trace to compare. SetUp makes the directory before anything else, since
// every path is built from it. The card carries over from one run to the next within a test, while
// the trace covers the latest run alone.
const std::string CONFIRM = "Are you sure ? (Yes = 1 / No = 0) [Return = Yes] =====>:";

std::string progress(const char* verb, int block) {
    std::string out;
    // Fixed text and two-digit numbers take 24 characters, so a verb of up to 23 fits with its
    // closing carriage return.
    char line[48];
    for (int f = 0; f < 64; ++f) {
        std::snprintf(line, sizeof line, "%s (Block:%02d Flame:%02d/63)\r", verb, block, f);
        out += line;
    }
    return out;
}

void kill_after_writes(Program* p, const std::string& trace, std::size_t kill_after) {
    p->meanwhile = [trace, kill_after] {
        // The trace's new lines as they come, a few times a millisecond.
        std::size_t writes = 0;
        std::size_t read_to = 0;
        std::string pending;
        // Until the writes come, or for most of the run's own limit (a
        // slow link, a loaded machine): the kill lands either way.
        const auto give_up = std::chrono::steady_clock::now() + RUN_LIMIT * 3 / 4;
        while (writes < kill_after && std::chrono::steady_clock::now() < give_up) {
            std::FILE* f = std::fopen(trace.c_str(), "rb");
            if (f != nullptr) {
                std::fseek(f, static_cast<long>(read_to), SEEK_SET);
                char buffer[4096];
                for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
                    read_to += n;
                    pending.append(buffer, n);
                }
                std::fclose(f);
            }
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                writes += pending.rfind("W ", 0) == 0 ? 1U : 0U;
                pending.erase(0, end + 1);
            }
            if (writes < kill_after) usleep(250);
        }
    };
    p->signal_number = SIGKILL;
}

void kill_as_write_is_stored(Program* p, std::size_t writes) {
    std::string& faults = p->env["QOR_SIM_FAULTS"];
    faults += (faults.empty() ? "" : ",") + std::string("kill_after=") + std::to_string(writes);
}

void CardRunTest::SetUp() {
    program.dir = make_temp_dir();
    program.env["QOR_SIM_TRACE"] = program.path("trace");
    put_card(CardImage::formatted());
}

void CardRunTest::put_card(const CardImage& card) { write_file(program.path("card.mcr"), card.bytes); }

Bytes CardRunTest::card_bytes() const { return read_file(program.path("card.mcr")); }

RunResult CardRunTest::run(const std::string& answers) {
    std::remove(program.path("trace").c_str());
    return program.run(dialogue(answers));
}

std::vector<std::string> CardRunTest::trace() const {
    std::vector<std::string> lines = read_lines(program.path("trace"));
    // The PS3 adaptor's start asks the card's Get ID, a command of no frame.
    if (test_link() == "ps3" && !lines.empty() && lines.front() == "X") lines.erase(lines.begin());
    return lines;
}

// Skips the letter and space; stoul then stops at the next space, so "R 12 ok" gives 12.
unsigned trace_address(const std::string& line) { return static_cast<unsigned>(std::stoul(line.substr(2))); }

// Block 1 starts at frame 64 and block 15 ends at 16 * 64 - 1 = 1023; frames 0 and 16 to 63 are
// outside.
bool in_chain_area(unsigned address) { return (address >= 1 && address <= 15) || (address >= 64 && address <= 1023); }

std::vector<std::string> CardRunTest::writes() const {
    std::vector<std::string> out;
    for (const std::string& line : trace())
        if (line[0] == 'W') out.push_back(line);
    return out;
}

std::vector<std::string> CardRunTest::strays() const {
    std::vector<std::string> names;
    DIR* d = opendir(program.dir.c_str());
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != ".." && n != "card.mcr" && n != "trace" && n != "MC_ONE.DAT" && n != "MC_BLK.DAT" &&
            n != "MC_ALL.DAT") {
            names.push_back(n);
        }
    }
    closedir(d);
    return names;
}
