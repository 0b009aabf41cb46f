// Timing harness for the card link over the simulated chip. Each figure
// stands beside a floor that makes the same chip calls from a precomputed
// list with no link logic, through the same link/ports binding; the ratio is
// what the link logic adds. Each is the best of fifteen rounds, taken in
// turn with its floor.
// Run: BUILD/bench/qor_link_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "backends/ssg.h"
#include "backends/ssg_adapter.h"
#include "base/shared.h"
#include "link/backend.h"
#include "link/exchange.h"
#include "link/frame.h"
#include "link/ports.h"
#include "link/session.h"
#include "sim/image.h"
#include "sim/start.h"

LinkTiming link_timing{};
std::uint8_t* frame_buffer = nullptr;
std::uint8_t* block_buffer = nullptr;

namespace {

enum OpKind : std::uint8_t { SELECT, WRITE, READ };
struct Op {
    OpKind kind;
    std::uint8_t value;
};

// The chip calls of one attempt, recorded by replaying the link's port order.
std::vector<Op> exchange_ops(std::uint8_t out, bool ack) {
    std::vector<Op> ops;
    for (unsigned i = 0; i < 8; ++i) {
        const auto low = static_cast<std::uint8_t>(((out >> i) & 1U) * 2U);
        ops.push_back({SELECT, 15});
        ops.push_back({WRITE, low});
        ops.push_back({WRITE, static_cast<std::uint8_t>(low | 1U)});
        ops.push_back({SELECT, 14});
        ops.push_back({READ, 0});
    }
    if (ack) ops.push_back({READ, 0});  // the card acknowledges at the first poll
    return ops;
}

std::vector<Op> attempt_ops(bool write) {
    std::vector<Op> ops = {{SELECT, 15}, {WRITE, 0x00}};
    const std::size_t length = write ? 138 : 140;
    const std::uint8_t head[] = {0x81, write ? std::uint8_t{0x57} : std::uint8_t{0x52}, 0, 0, 0x00, 0x05};
    for (std::size_t p = 0; p < length; ++p) {
        const std::uint8_t out = p < 6 ? head[p] : 0x00;
        const std::vector<Op> byte = exchange_ops(out, p + 1 < length);
        ops.insert(ops.end(), byte.begin(), byte.end());
    }
    ops.push_back({SELECT, 15});
    ops.push_back({WRITE, 0x10});
    return ops;
}

std::uint8_t replay(const std::vector<Op>& ops) {
    std::uint8_t sink = 0;
    for (const Op& op : ops) {
        switch (op.kind) {
            case SELECT: opn_select_register(op.value); break;
            case WRITE: opn_write_data(op.value); break;
            case READ: sink ^= opn_read_data(); break;
        }
    }
    return sink;
}

// Times `a` and `b` in alternating rounds, so that a change of clock speed
// or load on a shared machine falls on both alike; gives the best round of each.
template <typename A, typename B>
std::pair<double, double> best_pair_ns(A&& a, B&& b, long iterations) {
    double best_a = 1e300;
    double best_b = 1e300;
    const auto time = [iterations](auto& body) {
        const auto t0 = std::chrono::steady_clock::now();
        for (long i = 0; i < iterations; ++i) body();
        const auto t1 = std::chrono::steady_clock::now();
        return std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(iterations);
    };
    for (int round = 0; round < 15; ++round) {
        best_a = std::min(best_a, time(a));
        best_b = std::min(best_b, time(b));
    }
    return {best_a, best_b};
}

template <typename F>
double best_ns(F&& body, long iterations) {
    auto none = [] {};
    return best_pair_ns(body, none, iterations).first;
}

void start_card() {
    std::vector<std::uint8_t> image(SIM_IMAGE_BYTES);
    sim_formatted_image(image.data());
    sim_start_in_memory(image.data(), SimFaults{});
    ssg_reset(SSG_ADAPTER_LINES);
    port_init();
}

volatile std::uint8_t keep;

const Backend BENCH_BIT_BACKEND = {"bench", "", true, nullptr, nullptr, bit_read_attempt, bit_write_attempt, bit_pause, bit_command};

}  // namespace

int main() {
    frame_buffer = static_cast<std::uint8_t*>(std::calloc(FRAME_BYTES, 1));
    block_buffer = static_cast<std::uint8_t*>(std::calloc(BLOCK_BYTES, 1));
    link_timing = LinkTiming{0, 1024, 0};
    LinkSession session;
    session.backend = &BENCH_BIT_BACKEND;
    link_use(&session);
    start_card();

    // One byte with the card selected, without the acknowledge wait (the
    // wait's length is the card's, not the link logic's).
    card_select();
    const std::vector<Op> byte_ops = exchange_ops(0x00, false);
    const auto [byte_logic, byte_floor] =
        best_pair_ns([] { keep = exchange_byte(0x00, ACK_SKIP); }, [&] { keep = replay(byte_ops); }, 100000);
    double at_wait[3] = {};
    const std::uint8_t waits[3] = {0, 128, 255};
    for (int i = 0; i < 3; ++i) {
        link_timing.wait_counter = waits[i];
        at_wait[i] = best_ns([] { keep = exchange_byte(0x00, ACK_SKIP); }, 20000);
    }
    link_timing.wait_counter = 0;
    card_deselect();
    std::printf("exchange_byte at WAIT 0, 128, 255: %.1f, %.1f, %.1f ns/byte; busy wait %.3f and %.3f ns per count\n",
                at_wait[0], at_wait[1], at_wait[2], (at_wait[1] - at_wait[0]) / (8 * 128.0),
                (at_wait[2] - at_wait[0]) / (8 * 255.0));
    std::printf("exchange_byte at WAIT 0     %8.1f ns/byte   floor %8.1f ns/byte   ratio %.3f\n", byte_logic,
                byte_floor, byte_logic / byte_floor);

    const struct {
        const char* name;
        bool write;
        unsigned bits;
    } frames[] = {{"read_frame ", false, 140 * 8}, {"write_frame", true, 138 * 8}};
    for (const auto& f : frames) {
        const std::vector<Op> ops = attempt_ops(f.write);
        const auto [logic, floor] =
            best_pair_ns([&] { f.write ? write_frame(5) : read_frame(5); }, [&] { keep = replay(ops); }, 1000);
        std::printf("%s                 %8.0f attempts/s  %6.2f ns/bit   floor %6.2f ns/bit   ratio %.3f\n", f.name,
                    1e9 / logic, logic / f.bits, floor / f.bits, logic / floor);
    }
    return 0;
}
