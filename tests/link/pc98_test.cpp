// The PC-9801 binding, compiled as it is and run on a fake PC-9801 (the
// binding's port I/O replaced at link time): the pause counts the interval
// timer's clocks at both clock rates and across the counter's wrap, and the
// program's I/O accesses are exactly the simulated binding's port log,
// translated to the sound board's ports.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "backends/pc98_machine.h"
#include "link/ports.h"
#include "tests/link/pc98_fake.h"
#include "tests/support/card_builder.h"
#include "tests/support/program.h"

#ifndef QOR_PC98_BINARY
#error "QOR_PC98_BINARY must name the program built on the fake PC-9801"
#endif

namespace {

std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Whatever mode the BIOS left counter 0 in, a pause is at least its
// milliseconds' clocks, rounded up, and longer by little: a poll interval
// per wrap, and in modes 0 and 2 the first poll or two.
TEST(Pc98Delay, CountsTimerClocksInEveryModeAtBothRatesAndAcrossTheWrap) {
    struct Case {
        std::uint8_t bios_0501;
        std::uint32_t clocks_per_10_ms;
        unsigned mode;
        std::uint32_t reload;
        std::uint32_t start;
        std::uint32_t step;
        unsigned idle;
    };
    const Case cases[] = {
        {0x00, 24576, 2, 65536, 40000, 37, 0},  // 2.4576 MHz, the full 16-bit period
        {0x80, 19968, 2, 65536, 40000, 37, 0},  // 1.9968 MHz
        {0x00, 24576, 2, 24576, 3, 37, 0},      // a 10 ms period: wraps on almost every pause
        {0x80, 19968, 2, 19968, 19967, 37, 0},
        {0x7F, 24576, 2, 65536, 10, 37, 0},     // other bits of the byte do not count
        {0x00, 24576, 0, 65536, 100, 37, 0},    // mode 0 runs on below zero
        {0x00, 24576, 3, 65536, 40000, 37, 0},  // square wave: two counts a clock
        {0x80, 19968, 3, 19968, 19966, 37, 0},  // and two reloads a period
        {0x00, 24576, 2, 65536, 40001, 1, 0},   // one clock a poll: the rounding shows
        {0x00, 24576, 2, 65536, 40001, 1, 2},   // a clock slower than the polls: counts repeat
        {0x00, 24576, 3, 24576, 24576, 1, 3},
    };
    for (const Case& c : cases) {
        for (unsigned ms : {0U, 1U, 16U, 255U}) {
            Pc98FakeMachine machine;
            machine.bios_0501 = c.bios_0501;
            machine.mode = c.mode;
            machine.reload = c.reload;
            machine.count = c.start;
            machine.step = c.step;
            machine.idle = c.idle;
            pc98_fake_set(machine);
            pc98_start();
            pc98_fake_set(machine);
            delay_ms(static_cast<std::uint8_t>(ms));
            const std::uint64_t needed = (ms * static_cast<std::uint64_t>(c.clocks_per_10_ms) + 9) / 10;
            const std::uint64_t periods = pc98_fake_clocks() / c.reload + 1;
            const std::uint64_t wraps = c.mode == 3 ? 2 * periods : periods;
            const std::string what = "BIOS 0501h " + std::to_string(c.bios_0501) + ", mode " + std::to_string(c.mode) +
                                     ", reload " + std::to_string(c.reload) + ", step " + std::to_string(c.step) +
                                     ", " + std::to_string(ms) + " ms";
            EXPECT_GE(pc98_fake_clocks(), needed) << what;
            if (ms > 0 && c.idle == 0) {
                EXPECT_GE(pc98_fake_clocks(), needed + c.step) << what << ": the first latch only starts the count";
            }
            EXPECT_LE(pc98_fake_clocks(), needed + c.step * (wraps + 4)) << what;
        }
    }
}

TEST(Pc98Delay, ReadsTheCounterLatchedLowByteFirst) {
    Pc98FakeMachine machine;
    machine.count = 0x1234 + machine.step;
    pc98_fake_set(machine);
    pc98_start();
    pc98_fake_keep_log(true);
    delay_ms(0);
    pc98_fake_keep_log(false);
    EXPECT_EQ(pc98_fake_log(), (std::vector<std::string>{"out 0077 00", "in 0071 34", "in 0071 12"}));
}

// sel RR -> out 0188 RR, wr VV -> out 018a VV, rd VV -> in 018a VV, mask ->
// cli, unmask -> sti; a pause is its run of timer accesses.
std::vector<std::string> translated(const std::vector<std::string>& port_log) {
    std::vector<std::string> out;
    for (const std::string& line : port_log) {
        const std::string value = line.substr(line.find(' ') + 1);
        if (line.rfind("sel ", 0) == 0) out.push_back("out 0188 " + value);
        if (line.rfind("wr ", 0) == 0) out.push_back("out 018a " + value);
        if (line.rfind("rd ", 0) == 0) out.push_back("in 018a " + value);
        if (line.rfind("delay ", 0) == 0) out.emplace_back("pause");
        if (line == "mask") out.emplace_back("cli");
        if (line == "unmask") out.emplace_back("sti");
    }
    return out;
}

std::vector<std::string> pauses_folded(const std::vector<std::string>& io_log) {
    std::vector<std::string> out;
    bool in_pause = false;
    for (const std::string& line : io_log) {
        const bool timer = line.rfind("out 0077 ", 0) == 0 || line.rfind("in 0071 ", 0) == 0;
        if (timer && !in_pause) out.emplace_back("pause");
        if (!timer) out.push_back(line);
        in_pause = timer;
    }
    return out;
}

TEST(Pc98Program, IoAccessesAreTheSimulatedPortLogTranslated) {
    CardImage card = CardImage::formatted();
    card.set_entry(1, 0x51, 0xFF, 0xFF, "BISLPS-01234");
    card.set_title(1, "TITLE");
    // A listing, one block read (with its file) and one block written.
    for (const std::string answers : {"9\n", "3\n1\n\n", "4\n2\n\n"}) {
        Program sim;
        sim.binary = QOR_BINARY;
        sim.dir = make_temp_dir();
        write_file(sim.path("card.mcr"), card.bytes);
        write_file(sim.path("MC_BLK.DAT"), Bytes(T_BLOCK, 0x5A));
        sim.env["QOR_PORTLOG"] = sim.path("ports.log");
        sim.env["QOR_SIM_FAULTS"] = "give_up=10";  // a failed attempt logs some 140,000 lines
        const RunResult on_sim = sim.run("0\n1\n1\n" + answers);

        Program pc98 = sim;
        pc98.dir = make_temp_dir();
        write_file(pc98.path("card.mcr"), card.bytes);
        write_file(pc98.path("MC_BLK.DAT"), Bytes(T_BLOCK, 0x5A));
        pc98.env.erase("QOR_PORTLOG");
        pc98.env["QOR_PC98_IOLOG"] = pc98.path("io.log");
        pc98.binary = QOR_PC98_BINARY;
        const RunResult on_pc98 = pc98.run("0\n1\n1\n" + answers);

        EXPECT_EQ(on_pc98.status, on_sim.status) << answers;
        EXPECT_EQ(on_pc98.out, on_sim.out) << answers;
        EXPECT_EQ(read_file(pc98.path("card.mcr")), read_file(sim.path("card.mcr"))) << answers;
        const std::vector<std::string> expected = translated(lines_of(sim.path("ports.log")));
        const std::vector<std::string> got = pauses_folded(lines_of(pc98.path("io.log")));
        ASSERT_GT(expected.size(), 1000U) << answers;
        EXPECT_EQ(got.front(), "cli");
        EXPECT_TRUE(got == expected) << answers << ": " << got.size() << " accesses against " << expected.size();
    }
}

}  // namespace
