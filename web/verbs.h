// The web server's card operations, each one run of the program's own
// command line (`qor VERB ... --yes`) in a process of its own: the same
// verbs, checks, journal, locks and refusals as at a terminal. Its standard
// output and error are kept; its progress comes back as it goes.
#pragma once

#include <sys/types.h>
#include <mutex>
#include <string>
#include <vector>

// What the page shows of the operation under way, fed by the verb's
// progress lines; `child` is the verb's process while it runs.
struct VerbProgress {
    std::mutex lock;
    bool busy = false;
    std::string doing;
    unsigned done = 0;
    unsigned total = 0;
    std::string phase;  // what the frames are for: "reading the card", "writing 62 frames"
    pid_t child = 0;
    bool stopping = false;  // the server is ending: no verb starts
};

struct VerbResult {
    int status = -1;  // the verb's exit status; 128 + the signal that ended it
    std::string out;
    std::string err;
};

// Runs `program` with `args` and standard input closed (so that a write
// verb goes on only with --yes), feeding `progress`; false with *error
// where it could not start.
bool run_verb(const std::string& program, const std::vector<std::string>& args, VerbProgress* progress,
              VerbResult* result, std::string* error);
// Asks the verb under way, if any, to end as a signal ends it at a terminal.
void stop_verb(VerbProgress* progress);
