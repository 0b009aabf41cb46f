// File steps shared by the commands, each ending the run where it fails.
#include "commands/common.h"

#include "commands/host_file.h"
#include "control/run.h"
#include "control/shared.h"

void begin_output(const char* target) {
    if (!output_begin(target)) end_run(MESSAGE_FILE_OPEN, EXIT_FILE_OPEN);
}

void commit_output() {
    if (!output_commit()) end_run(MESSAGE_FILE_WRITE, EXIT_FILE_OPEN);
}

void open_input(const char* name, long long needed, const char* short_message) {
    if (!input_open(name)) end_run(MESSAGE_FILE_OPEN, EXIT_FILE_OPEN);
    if (input_size() < needed) end_run(short_message, EXIT_FILE_OPEN);
}
