// The platform binding for a machine without the PC-9801 sound board: the
// chip operations reach the simulated card, delay_ms sleeps, and the
// interrupt flag is only recorded (nothing runs on interrupts here). The
// notice of a created image goes through the console, so that a terminal
// keeps it on screen. With
// QOR_SIM_PORTLOG or QOR_PORTLOG set, every operation is logged in call
// order; with neither, each operation pays one test of a flag.

#include <cstdio>

#include <string>

#include "host/terminal.h"
#include "link/ports.h"
#include "link/ports_linux_pause.h"
#include "sim/chip.h"
#include "sim/sim.h"
#include "sim/trace.h"

namespace {

bool port_log = false;

void log_hex(const char* name, unsigned value) {
    char line[24];
    const int length = std::snprintf(line, sizeof line, "%s %02x\n", name, value);
    sim_log_line(SIM_PORT_LOG, line, static_cast<std::size_t>(length));
}

void log_text(const char* line, std::size_t length) { sim_log_line(SIM_PORT_LOG, line, length); }

}  // namespace

const char PORTS_NAME[] = "simulated card";

void ports_start() {
    std::string notice;
    sim_start_from_environment(&notice);
    if (!notice.empty()) console_notice(notice.c_str());
    port_log = sim_port_log_enabled();
    faults_pauses_reported();
    pause_setup();
}


void opn_select_register(std::uint8_t reg) {
    if (port_log) log_hex("sel", reg);
    chip_select(reg);
}

void opn_write_data(std::uint8_t value) {
    if (port_log) log_hex("wr", value);
    chip_write(value);
}

std::uint8_t opn_read_data() {
    const std::uint8_t value = chip_read();
    if (port_log) log_hex("rd", value);
    return value;
}

void delay_ms(std::uint8_t milliseconds) {
    if (port_log) {
        char line[24];
        const int length = std::snprintf(line, sizeof line, "delay %u\n", static_cast<unsigned>(milliseconds));
        log_text(line, static_cast<std::size_t>(length));
    }
    faults_frame_paused();  // the host has taken the frame
    pause_ms(milliseconds);
}

void mask_interrupts() {
    if (port_log) log_text("mask\n", 5);
}

void unmask_interrupts() {
    if (port_log) log_text("unmask\n", 7);
}
