// Dialogue and file steps shared by the commands; the file steps end the
// run where they fail.
#include "commands/common.h"

#include <cstdio>

#include "base/shared.h"
#include "card/layout.h"
#include "card/listing.h"
#include "host/keyboard.h"
#include "host/files.h"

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

namespace {

const char* output_name = "";

// The fixed message, and the file with the system's reason.
[[noreturn]] void file_failed(const char* message, const char* name) {
    end_run(message, EXIT_FILE_OPEN, name, host_file_error());
}

}  // namespace

void begin_output(const char* target) {
    output_name = target;
    if (!output_begin(target)) file_failed(MESSAGE_FILE_OPEN, target);
}

void commit_output() {
    if (!output_commit()) file_failed(MESSAGE_FILE_WRITE, output_name);
}

void open_input(const char* name, long long needed, const char* short_message) {
    if (!input_open(name)) file_failed(MESSAGE_FILE_OPEN, name);
    if (input_size() < needed) end_run(short_message, EXIT_FILE_OPEN);
}
