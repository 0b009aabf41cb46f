// The spine of a run: one command per run, chosen from the menu, and the
// one way a run ends on an error.
#pragma once

// Runs the whole dialogue and the chosen command; gives the exit status.
int run_qor();
