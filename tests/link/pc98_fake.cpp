// The fake PC-9801 beneath the PC-9801 binding.
#include "tests/link/pc98_fake.h"

#include <cstdio>

#include "backends/pc98_machine.h"
#include "backends/ssg.h"
#include "backends/ssg_adapter.h"
#include "sim/faults.h"

namespace {

constexpr std::uint16_t OPN_ADDRESS = 0x188;
constexpr std::uint16_t OPN_DATA = 0x18A;
constexpr std::uint16_t TIMER_COUNTER_0 = 0x71;
constexpr std::uint16_t TIMER_MODE = 0x77;
constexpr std::uint16_t BIOS_MACHINE_CLOCK = 0x0501;
constexpr std::uint8_t UNDRIVEN = 0xFF;

Pc98FakeMachine machine;
std::uint64_t clocks = 0;
std::uint16_t latched = 0;
// Which half of the latched count the next read gives; a latch sets it back to the low one.
bool high_next = false;
bool keeping = false;
std::vector<std::string> lines;
std::FILE* log_file = nullptr;

// The longest line, such as "out 0188 07", takes 11 characters of the 32. For cli and sti the
// format uses neither number, and the extra arguments are ignored.
void note(const char* format, unsigned port, unsigned value) {
    if (!keeping && log_file == nullptr) return;
    char line[32];
    std::snprintf(line, sizeof line, format, port, value);
    if (keeping) lines.emplace_back(line);
    if (log_file != nullptr) std::fprintf(log_file, "%s\n", line);
}

unsigned idle_left = 0;

// One clock of counter 0 in its mode.
void clock_once() {
    ++clocks;
    if (machine.mode == 0) {
        machine.count = (machine.count + 0xFFFFU) & 0xFFFFU;  // on below zero
    } else if (machine.mode == 3) {
        // An even reload ends at 2 and never shows 0 or 1: 4, 2, then reload.
        machine.count = machine.count > 2 ? machine.count - 2 : machine.reload;
    } else {
        machine.count = machine.count > 1 ? machine.count - 1 : machine.reload;
    }
}

}  // namespace

// The log settings and the kept lines outlive this call; only the machine and its clock start
// afresh.
void pc98_fake_set(const Pc98FakeMachine& m) {
    ssg_reset(SSG_ADAPTER_LINES);  // the sound board at power-up, over the simulated card's adapter
    machine = m;
    clocks = 0;
    idle_left = 0;
    high_next = false;
}

std::uint64_t pc98_fake_clocks() { return clocks; }

void pc98_fake_keep_log(bool keep_log) {
    keeping = keep_log;
    // Switching off keeps the lines, so a test can read them afterwards.
    if (keep_log) lines.clear();
}

const std::vector<std::string>& pc98_fake_log() { return lines; }

void pc98_fake_log_to(const char* path) { log_file = std::fopen(path, "w"); }

void pc98_out(std::uint16_t port, std::uint8_t value) {
    note("out %04x %02x", port, value);
    if (port == OPN_ADDRESS) ssg_select(value);
    if (port == OPN_DATA) ssg_write(value);
    // The clocks run before the latch, so the value read already includes them. With idle at 2,
    // one latch runs step clocks, the next two run none, and the fourth runs them again.
    if (port == TIMER_MODE && value == 0x00) {
        faults_frame_paused();  // only a pause reads the timer
        if (idle_left > 0) {
            --idle_left;
        } else {
            idle_left = machine.idle;
            for (std::uint32_t c = 0; c < machine.step; ++c) clock_once();
        }
        // A count of 65536 latches as 0, since only its low 16 bits are kept.
        latched = static_cast<std::uint16_t>(machine.count);
        high_next = false;
    }
}

std::uint8_t pc98_in(std::uint16_t port) {
    std::uint8_t value = UNDRIVEN;
    if (port == OPN_DATA) value = ssg_read();
    if (port == TIMER_COUNTER_0) {
        value = static_cast<std::uint8_t>(high_next ? latched >> 8 : latched & 0xFF);
        high_next = !high_next;
    }
    // Logged last, as the value is known only now.
    note("in %04x %02x", port, value);
    return value;
}

void pc98_cli() { note("cli", 0, 0); }
void pc98_sti() { note("sti", 0, 0); }

std::uint8_t pc98_bios_byte(std::uint16_t offset) {
    return offset == BIOS_MACHINE_CLOCK ? machine.bios_0501 : UNDRIVEN;
}
