// Timing harness for the GPIO binding's own cost per port operation. The
// binding runs over a libgpiod that does nothing (gpiod_null.cpp); a floor
// makes the same line calls straight into that library. The difference,
// over the five port operations of one exchanged bit (select port B, clock
// low, clock high, select port A, read), is what the binding itself adds.
// Each figure is the best of fifteen rounds, taken in turn with its floor.
// Run: BUILD/bench/qor_gpiod_bench
#include <gpiod.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "backends/table.h"
#include "link/exchange.h"
#include "link/frame.h"
#include "link/ports.h"
#include "link/session.h"

namespace {

constexpr unsigned BITS = 1000000;
constexpr unsigned ROUNDS = 15;
constexpr unsigned OPS_PER_BIT = 5;

double seconds_of(void (*work)()) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

volatile std::uint8_t sink = 0;

void through_binding() {
    for (unsigned i = 0; i < BITS; ++i) {
        const auto low = static_cast<std::uint8_t>((i & 1U) * PB_COMMAND);
        opn_select_register(SSG_PORT_B);
        opn_write_data(low);
        opn_write_data(static_cast<std::uint8_t>(low | PB_CLOCK));
        opn_select_register(SSG_PORT_A);
        sink = opn_read_data();
    }
}

gpiod_line_bulk outputs;
gpiod_line_bulk inputs;

void floor_calls() {
    for (unsigned i = 0; i < BITS; ++i) {
        const int low[3] = {0, 0, static_cast<int>(i & 1U)};
        const int high[3] = {0, 1, static_cast<int>(i & 1U)};
        int sensed[2];
        gpiod_line_set_value_bulk(&outputs, low);
        gpiod_line_set_value_bulk(&outputs, high);
        gpiod_line_get_value_bulk(&inputs, sensed);
        sink = static_cast<std::uint8_t>(sensed[0]);
    }
}

}  // namespace

int main() {
    LinkSession session;  // the writes' ledger
    session.backend = &BACKEND_GPIOD;
    link_use(&session);
    BACKEND_GPIOD.start(BACKEND_GPIOD.state, "");
    port_init();
    unsigned offsets[5] = {17, 27, 24, 23, 22};
    gpiod_chip_get_lines(nullptr, offsets, 3, &outputs);
    gpiod_chip_get_lines(nullptr, offsets + 3, 2, &inputs);
    double binding = 1e9;
    double floor = 1e9;
    for (unsigned round = 0; round < ROUNDS; ++round) {
        binding = std::min(binding, seconds_of(through_binding));
        floor = std::min(floor, seconds_of(floor_calls));
    }
    const double per_op = (binding - floor) / (BITS * OPS_PER_BIT) * 1e9;
    std::printf("GPIO binding: %.1f ns per exchanged bit, floor of its line calls %.1f ns\n", binding / BITS * 1e9,
                floor / BITS * 1e9);
    std::printf("the binding's own cost: %.2f ns per port operation (%u port operations, 3 line calls a bit)\n", per_op,
                OPS_PER_BIT);
    return 0;
}
