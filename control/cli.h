// The command line beside the dialogue: one verb of the verb table
// (control/verbs.h), one run of one command over the link that QOR_LINK
// (or --link) names, with the options anywhere among the arguments. A verb
// that writes the card asks at a terminal and, through a pipe, goes on
// only with --yes. Errors go to standard error; the exit statuses are the
// dialogue's.
#pragma once

struct LinkSession;
// Runs the verb argv names over the link it starts in `session` and gives
// the exit status (or ends the run).
int run_command_line(int argc, char** argv, LinkSession* session);
