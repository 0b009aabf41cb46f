// Test binding of link/ports: no pause is ever taken, so a test of many
// frames runs at the speed of the link logic and the simulator.
#include "tests/support/test_ports.h"

#include "backends/ssg.h"
#include "link/backend.h"
#include "link/ports.h"
#include "sim/faults.h"

namespace {

std::function<std::uint8_t()> script;
bool recording = false;
std::vector<PortOp> ops;

void note(PortOpKind kind, unsigned value) {
    if (recording) ops.push_back({kind, value});
}

}  // namespace

void ports_use_script(std::function<std::uint8_t()> reader) { script = std::move(reader); }
void ports_use_sim() { script = nullptr; }
void ports_record(bool on) {
    recording = on;
    ops.clear();
}
std::vector<PortOp>& port_ops() { return ops; }

void opn_select_register(std::uint8_t reg) {
    note(OP_SELECT, reg);
    if (!script) ssg_select(reg);
}

void opn_write_data(std::uint8_t value) {
    note(OP_WRITE, value);
    if (!script) ssg_write(value);
}

std::uint8_t opn_read_data() {
    const std::uint8_t value = script ? script() : ssg_read();
    note(OP_READ, value);
    return value;
}

void delay_ms(std::uint8_t milliseconds) {
    note(OP_DELAY, milliseconds);
    faults_frame_paused();
}
void mask_interrupts() { note(OP_MASK, 0); }
void unmask_interrupts() { note(OP_UNMASK, 0); }

const Backend TEST_BIT_BACKEND = {"test",           "the test binding", true,     nullptr, nullptr,
                                  bit_read_attempt, bit_write_attempt,  bit_pause, bit_command};
