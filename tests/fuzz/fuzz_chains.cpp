// Fuzz target: the chain-walking commands (Read One Soft, Write One Soft,
// Kill One Soft) on arbitrary directory frames and soft files. The target
// stands in for the run control: it owns the shared state and its end_run
// returns here instead of ending the process. Every command must end, with
// a documented status, and the card must have seen only directory frames 1
// to 15 and the frames of blocks 1 to 15. The card beneath is chain_card.h's:
// frames in memory (fuzz_chains, fast) or the bit-level link and simulated
// card (fuzz_link).
#include <fcntl.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/run.h"
#include "base/shared.h"
#include "commands/soft_delete.h"
#include "commands/soft_export.h"
#include "commands/soft_import.h"
#include "host/files.h"
#include "host/keyboard.h"
#include "host/terminal.h"
#include "link/exchange.h"
#include "sim/image.h"
#include "tests/fuzz/chain_card.h"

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

// In memory where the machine has it: each export syncs its file.
char work[64] = "";

void remove_work() {
    for (const char* name : {"MC_ONE.DAT", "stdin", "trace"}) unlink((std::string(work) + "/" + name).c_str());
    rmdir(work);
}

bool set_up() {
    std::snprintf(work, sizeof work, "%s/qor-fuzz-chains-XXXXXX", access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    if (mkdtemp(work) == nullptr || chdir(work) != 0) std::abort();
    std::atexit(remove_work);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
    console_init();
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);  // the console goes nowhere: no write per progress line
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

// No signal reaches a fuzz run, and nothing is left to release at its end.
void process_poll() {}
void run_register(RunRelease, void*) {}
void run_exit(int status) { end_run("", status, nullptr, nullptr); }
void run_link_ended(const char*, int status) { end_run("", status, nullptr, nullptr); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = set_up();
    (void)ready;
    if (size < 2) return 0;
    std::vector<std::uint8_t> image(CARD_BYTES);
    sim_formatted_image(image.data());
    std::memcpy(image.data() + 128, data + 2, std::min(size - 2, DIRECTORY_BYTES));
    for (std::size_t b = 1; b < 16; ++b) std::memset(image.data() + b * 8192, static_cast<int>(b), 8192);
    const volatile std::uint8_t command = data[0] % 3;  // read again after a longjmp
    const unsigned block = data[1] % 16;
    if (size > 2 + DIRECTORY_BYTES) {
        write_all("MC_ONE.DAT", data + 2 + DIRECTORY_BYTES, std::min(size - 2 - DIRECTORY_BYTES, MAX_SOFT_FILE));
    } else {
        unlink("MC_ONE.DAT");
    }
    const std::string answers = std::to_string(block) + "\n\n";
    write_all("stdin", answers.data(), answers.size());
    if (std::freopen("stdin", "rb", stdin) == nullptr) std::abort();
    chain_card_load(image.data());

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
    for (const unsigned address : chain_card_touched()) {
        if (!((address >= 1 && address <= 15) || (address >= 64 && address <= 1023))) std::abort();
    }
    return 0;
}
