// The process around a run: what happens when the run is interrupted and
// when it ends. The build links one binding: host/process_posix.cpp (SIGINT,
// SIGTERM and SIGHUP; SIGPIPE ignored) or host/process_portable.cpp (SIGINT).
#pragma once

// Installs the handlers. An interrupt calls run_interrupted and then ends
// the process at once with EXIT_SIGNAL_BASE + the signal's number.
void process_start();

// Defined by the run (base/run.cpp): what an interrupt must leave behind
// (every release, a word on what was written). Runs inside a signal
// handler (`in_handler`, where releases that call library code are passed
// over) where the binding handles a signal at once, and at a safe point
// otherwise.
void run_interrupted(int signal_number, bool in_handler);

// Where the binding cannot act inside a handler (the portable one, which
// has nothing safe to write with there; the POSIX one while a release that
// calls library code is registered), an interrupt is only noted, and the
// run ends at the next call of this: between two attempts at a frame,
// after a prompt's answer, when a bounded transfer returns.
void process_poll();
