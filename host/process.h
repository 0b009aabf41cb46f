// The process around a run: what happens when the run is interrupted and
// when it ends. The build links one binding: host/process_posix.cpp (SIGINT,
// SIGTERM and SIGHUP; SIGPIPE ignored) or host/process_portable.cpp (SIGINT).
#pragma once

#include <string>
#include <vector>

#include "base/run.h"

// Installs the handlers, and gives the run its way to the terminal
// (run_set_terminal). An interrupt calls run_interrupted and then ends the
// process at once with EXIT_SIGNAL_BASE + the signal's number.
void process_start();

// An interrupt leaves behind what run_interrupted (base/run.h) says.

// Where the binding cannot act inside a handler (the portable one, which
// has nothing safe to write with there; the POSIX one while a release that
// calls library code is registered), an interrupt is only noted, and the
// run ends at the next call of this: between two attempts at a frame,
// after a prompt's answer, when a bounded transfer returns.
void process_poll();

// An argument or environment list for exec and spawn: a pointer to each
// string of `text`, then a null one. `text` must outlive the list.
inline std::vector<char*> process_c_list(std::vector<std::string>& text) {
    std::vector<char*> list;
    list.reserve(text.size() + 1);
    for (std::string& t : text) list.push_back(t.data());
    list.push_back(nullptr);
    return list;
}

// This program's own file, as the system names it; empty where it cannot
// tell (the portable binding).
std::string process_own_path();
// Becomes the first of `programs` that can run, with `args` after its
// name; returns only where none could, with *error saying why.
void process_replace(const std::vector<std::string>& programs, const std::vector<std::string>& args,
                     std::string* error);
