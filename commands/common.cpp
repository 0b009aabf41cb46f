// Dialogue and file steps shared by the commands; the file steps end the
// run where they fail.
#include "commands/common.h"

#include <cstdio>

#include "card/layout.h"
#include "card/listing.h"
#include "host/files.h"
#include "control/console.h"
#include "base/shared.h"

std::uint8_t choose_soft_block(const char* title) {
    std::printf("%s", title);
    std::printf("Input Block No.(1-15) :=");
    const std::uint8_t b = input_number(BLOCK_PROMPT_DEFAULT);
    if (b < FIRST_DATA_BLOCK || b > LAST_DATA_BLOCK) return 0;
    std::printf("\n");
    print_directory_entry(b);
    std::printf("\n");
    return confirm() == 0 ? b : 0;
}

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
