// The platform binding for a machine without the PC-9801 sound board: the
// chip operations reach the simulated card, delay_ms sleeps, and the
// interrupt flag is only recorded (nothing runs on interrupts here). With
// QOR_SIM_PORTLOG set, every operation is logged in call order.
//
// The simulator starts from the environment before main, so a bad image or
// fault string is refused before the program prints or touches anything.
#include <time.h>

#include <cerrno>
#include <cstdio>

#include "link/ports.h"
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

bool start() {
    sim_start_from_environment();
    port_log = sim_port_log_enabled();
    return true;
}

[[maybe_unused]] const bool started = start();

}  // namespace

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
    timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void mask_interrupts() {
    if (port_log) log_text("mask\n", 5);
}

void unmask_interrupts() {
    if (port_log) log_text("unmask\n", 7);
}
