// The process around a run: what happens when the run is interrupted and
// when it ends. The build links one binding: host/process_posix.cpp (SIGINT,
// SIGTERM and SIGHUP; SIGPIPE ignored) or host/process_portable.cpp (SIGINT).
#pragma once

// Installs the handlers. An interrupt calls run_interrupted and then ends
// the process at once with EXIT_SIGNAL_BASE + the signal's number.
void process_start();

// Defined by the program: what an interrupt must leave behind (the
// unfinished output dropped, a word on what was written). Runs inside a
// signal handler.
void run_interrupted(int signal_number);
