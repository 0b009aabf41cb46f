// The link/ports binding of the unit tests. By default the operations reach
// the in-process simulated card; a test can instead script what port A
// reads give. Every operation can be recorded, in call order.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// The bit-level back end over this binding, for a test's link session.
struct Backend;
extern const Backend TEST_BIT_BACKEND;

enum PortOpKind { OP_SELECT, OP_WRITE, OP_READ, OP_DELAY, OP_MASK, OP_UNMASK };

struct PortOp {
    PortOpKind kind;
    unsigned value;
    bool operator==(const PortOp&) const = default;
};

// Reads come from `reader` and nothing reaches the simulator.
void ports_use_script(std::function<std::uint8_t()> reader);
// Operations reach the in-process simulator (the default).
void ports_use_sim();

void ports_record(bool on);
std::vector<PortOp>& port_ops();
