// The spine of a run: one command per run, chosen from the menu, and the
// one way a run ends on an error.
#pragma once

// Runs the whole dialogue and the chosen command; gives the exit status.
int run_qor();

// Prints `message` and ends the process with `status` at once: no farewell,
// interrupts left masked, buffers not freed.
[[noreturn]] void end_run(const char* message, int status);
