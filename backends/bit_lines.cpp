// link/ports on a machine without the PC-9801 sound board: the chip
// operations reach the SSG model (backends/ssg.h) and the lines beneath it,
// delay_ms tells the back end's pause hook and sleeps, and the interrupt flag is only recorded (nothing runs on
// interrupts here). With a port log (QOR_PORTLOG, or QOR_SIM_PORTLOG on the
// simulated card) every operation is logged in call order; without one,
// each operation pays one test of a flag.
#include <cstdio>

#include "backends/bit_lines.h"
#include "backends/pause_linux.h"
#include "backends/ssg.h"
#include "link/ports.h"
#include "sim/trace.h"

namespace {

bool port_log = false;
void (*on_pause)() = nullptr;

void log_hex(const char* name, unsigned value) {
    char line[24];
    const int length = std::snprintf(line, sizeof line, "%s %02x\n", name, value);
    sim_log_line(SIM_PORT_LOG, line, static_cast<std::size_t>(length));
}

void log_text(const char* line, std::size_t length) { sim_log_line(SIM_PORT_LOG, line, length); }

}  // namespace

void bit_lines_start(const SsgLines& lines, void (*paused)()) {
    ssg_reset(lines);
    on_pause = paused;
    port_log = sim_log_enabled(SIM_PORT_LOG);
    pause_setup();
}

void opn_select_register(std::uint8_t reg) {
    if (port_log) log_hex("sel", reg);
    ssg_select(reg);
}

void opn_write_data(std::uint8_t value) {
    if (port_log) log_hex("wr", value);
    ssg_write(value);
}

std::uint8_t opn_read_data() {
    const std::uint8_t value = ssg_read();
    if (port_log) log_hex("rd", value);
    return value;
}

void delay_ms(std::uint8_t milliseconds) {
    if (port_log) {
        char line[24];
        const int length = std::snprintf(line, sizeof line, "delay %u\n", static_cast<unsigned>(milliseconds));
        log_text(line, static_cast<std::size_t>(length));
    }
    if (on_pause != nullptr) on_pause();
    pause_ms(milliseconds);
}

void mask_interrupts() {
    if (port_log) log_text("mask\n", 5);
}

void unmask_interrupts() {
    if (port_log) log_text("unmask\n", 7);
}
