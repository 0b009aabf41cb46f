// The SSG's registers and port directions. A port B value reaches the lines
// only when it is written while register 7 makes port B an output; turning
// the direction round drives nothing by itself. A port A read gives the
// lines while port A is an input, the register otherwise.
#include "backends/ssg.h"

namespace {

constexpr std::uint8_t REG_IO_CONTROL = 7;
constexpr std::uint8_t REG_PORT_A = 14;
constexpr std::uint8_t REG_PORT_B = 15;
constexpr std::uint8_t PORT_A_OUTPUT = 0x40;
constexpr std::uint8_t PORT_B_OUTPUT = 0x80;
constexpr std::uint8_t REGISTER_MASK = 0x0F;  // the SSG's sixteen registers

std::uint8_t registers[REGISTER_MASK + 1];
std::uint8_t selected = 0;
// Until a back end gives its lines (a run on an adaptor never does, though
// its start sets the chip's ports up all the same): nothing is wired.
void drive_nothing(void* /*data*/, std::uint8_t /*port_b*/) {}
std::uint8_t sense_nothing(void* /*data*/) { return SSG_UNDRIVEN; }
const SsgLines NO_LINES = {nullptr, nullptr, drive_nothing, sense_nothing};
const SsgLines* beneath = &NO_LINES;

bool port_b_drives() { return (registers[REG_IO_CONTROL] & PORT_B_OUTPUT) != 0; }

}  // namespace

void ssg_reset(const SsgLines& lines) {
    for (std::uint8_t& r : registers) r = 0;
    selected = 0;
    beneath = &lines;
    if (lines.release != nullptr) lines.release(lines.data);
}

void ssg_select(std::uint8_t reg) { selected = reg; }

void ssg_write(std::uint8_t value) {
    const std::uint8_t reg = selected & REGISTER_MASK;
    if (reg != selected) return;  // beyond the SSG: nothing there
    registers[reg] = value;
    if (reg != REG_PORT_B || !port_b_drives()) return;
    beneath->drive(beneath->data, value);
}

std::uint8_t ssg_read() {
    const std::uint8_t reg = selected & REGISTER_MASK;
    if (reg != selected) return SSG_UNDRIVEN;
    if (reg == REG_PORT_A && (registers[REG_IO_CONTROL] & PORT_A_OUTPUT) == 0) return beneath->sense(beneath->data);
    return registers[reg];
}
