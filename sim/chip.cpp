// Simulated sound chip registers and port directions. A port B value
// reaches the adapter only when it is written while register 7 makes port B
// an output; turning the direction round drives nothing by itself.
#include "sim/chip.h"

#include "sim/adapter.h"
#include "sim/protocol.h"

namespace {

constexpr std::uint8_t REG_IO_CONTROL = 7;
constexpr std::uint8_t REG_PORT_A = 14;
constexpr std::uint8_t REG_PORT_B = 15;
constexpr std::uint8_t PORT_A_OUTPUT = 0x40;
constexpr std::uint8_t PORT_B_OUTPUT = 0x80;
constexpr std::uint8_t REGISTER_MASK = 0x0F;  // the SSG's sixteen registers

std::uint8_t registers[REGISTER_MASK + 1];
std::uint8_t selected = 0;

bool port_b_drives() { return (registers[REG_IO_CONTROL] & PORT_B_OUTPUT) != 0; }

}  // namespace

void chip_reset() {
    for (std::uint8_t& r : registers) r = 0;
    selected = 0;
    adapter_reset();
}

void chip_select(std::uint8_t reg) { selected = reg; }

void chip_write(std::uint8_t value) {
    const std::uint8_t reg = selected & REGISTER_MASK;
    if (reg != selected) return;  // beyond the SSG: nothing there
    registers[reg] = value;
    if (reg == REG_PORT_B && port_b_drives()) adapter_drive(value);
}

std::uint8_t chip_read() {
    const std::uint8_t reg = selected & REGISTER_MASK;
    if (reg != selected) return SIM_UNDRIVEN;
    if (reg == REG_PORT_A && (registers[REG_IO_CONTROL] & PORT_A_OUTPUT) == 0) return adapter_sense();
    return registers[reg];
}
