// Fuzz target: the chain-walking commands (Read One Soft, Write One Soft,
// Kill One Soft) on arbitrary directory frames. The target stands in for
// the run control: it owns the shared state and its end_run returns here
// instead of ending the process. Every command must end, with a documented
// status, and the card must have seen only directory frames 1 to 15 and the
// frames of blocks 1 to 15.
#include <fcntl.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/files.h"
#include "commands/soft_delete.h"
#include "commands/soft_export.h"
#include "commands/soft_import.h"
#include "control/console.h"
#include "host/terminal.h"
#include "base/shared.h"
#include "link/exchange.h"
#include "sim/image.h"
#include "sim/sim.h"
#include "sim/trace.h"

LinkTiming link_timing{};
std::uint8_t* frame_buffer = nullptr;
std::uint8_t* block_buffer = nullptr;

namespace {

constexpr std::size_t DIRECTORY_BYTES = 15 * 128;
constexpr std::size_t MAX_SOFT_FILE = 3 * 8320 + 100;

std::jmp_buf run_end;

void write_all(const char* path, const void* data, std::size_t size) {
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr) std::abort();
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

bool set_up() {
    char pattern[] = "/tmp/qor-fuzz-chains-XXXXXX";
    if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0) std::abort();
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
    console_init();
    frame_buffer = static_cast<std::uint8_t*>(std::malloc(FRAME_BYTES));
    block_buffer = static_cast<std::uint8_t*>(std::malloc(BLOCK_BYTES));
    link_timing = LinkTiming{0, 1024, 0};
    return true;
}

}  // namespace

// The commands end a run here; the status comes back through longjmp. The
// commands hold no objects with destructors, so nothing is skipped.
void end_run(const char*, int status, const char*, const char*) {
    output_abandon();
    input_close();
    std::longjmp(run_end, status == 0 ? 1000 : status);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = set_up();
    (void)ready;
    if (size < 2) return 0;
    std::vector<std::uint8_t> image(SIM_IMAGE_BYTES);
    sim_formatted_image(image.data());
    std::memcpy(image.data() + 128, data + 2, std::min(size - 2, DIRECTORY_BYTES));
    for (std::size_t b = 1; b < 16; ++b) std::memset(image.data() + b * 8192, static_cast<int>(b), 8192);
    const std::uint8_t command = data[0] % 3;
    const unsigned block = data[1] % 16;
    if (size > 2 + DIRECTORY_BYTES) {
        write_all("MC_ONE.DAT", data + 2 + DIRECTORY_BYTES, std::min(size - 2 - DIRECTORY_BYTES, MAX_SOFT_FILE));
    } else {
        unlink("MC_ONE.DAT");
    }
    const std::string answers = std::to_string(block) + "\n\n";
    write_all("stdin", answers.data(), answers.size());
    if (std::freopen("stdin", "rb", stdin) == nullptr) std::abort();
    std::string error;
    sim_log_close_all();
    unlink("trace");
    if (!sim_log_open(SIM_TRACE_LOG, "trace", &error)) std::abort();
    sim_start_in_memory(image.data(), SimFaults{});
    port_init();

    const int status = setjmp(run_end);
    if (status == 0) {
        if (command == 0) read_one_soft();
        if (command == 1) write_one_soft();
        if (command == 2) kill_one_soft();
    } else if (status != EXIT_FILE_OPEN && status != EXIT_NOT_TOP && status != EXIT_NO_FREE_BLOCK &&
               status != EXIT_BAD_CHAIN) {
        std::abort();
    }
    input_close();
    FILE* trace = std::fopen("trace", "r");
    if (trace == nullptr) return 0;
    char letter = 0;
    unsigned address = 0;
    char result[8];
    while (std::fscanf(trace, " %c %u %7s", &letter, &address, result) == 3) {
        if (!((address >= 1 && address <= 15) || (address >= 64 && address <= 1023))) std::abort();
    }
    std::fclose(trace);
    return 0;
}
