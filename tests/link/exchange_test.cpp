// The byte exchange against a scripted chip: the exact port operations of a
// byte, the samples that make the result, and the acknowledge wait's bounds.
#include <gtest/gtest.h>

#include <vector>

#include "base/shared.h"
#include "link/exchange.h"
#include "tests/support/test_ports.h"

namespace {

// Runs the byte exchange on ports whose reads come from a prepared list, then checks the recorded
// port operations and the assembled result. Each test first loads the script, then makes the
// exchange, then inspects the record through the fixture's counting helpers. Recording is on from
// set-up, and teardown stops it and puts the simulator back. The link timing is shared global
// state, so set-up zeroes it and a test changes just the field it studies.
class ExchangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        link_timing = LinkTiming{0, 0, 0};
        ports_record(true);
    }
    void TearDown() override {
        ports_record(false);
        // The script's lambda holds a pointer to this fixture, so it must be replaced before the
        // fixture is destroyed.
        ports_use_sim();
    }

    // Port reads give `samples` in turn, then `poll` for ever.
    void script(std::vector<std::uint8_t> samples, std::uint8_t poll) {
        reads_ = std::move(samples);
        // A test may load several scripts; without the rewind, a second one would start past its
        // samples and give only the poll value.
        next_ = 0;
        ports_use_script([this, poll]() { return next_ < reads_.size() ? reads_[next_++] : poll; });
    }

    std::vector<unsigned> writes() const {
        std::vector<unsigned> out;
        for (const PortOp& op : port_ops())
            if (op.kind == OP_WRITE) out.push_back(op.value);
        return out;
    }
    // Counts data samples and acknowledge polls alike, since both are plain port reads.
    std::size_t reads() const {
        std::size_t n = 0;
        for (const PortOp& op : port_ops()) n += op.kind == OP_READ ? 1 : 0;
        return n;
    }

    std::vector<std::uint8_t> reads_;
    std::size_t next_ = 0;
};

// Bit 1 is the acknowledge, active low: 0xFF leaves it high, while 0xFD clears it and ends the
// wait.
constexpr std::uint8_t NO_ACK = 0xFF;

TEST_F(ExchangeTest, WorkedExampleSendsSixteenWritesAndAssemblesTheSamples) {
    // Samples arrive lowest bit first: ones at bits 0, 1, 2 and 6 give 1 + 2 + 4 + 64 = 0x47.
    script({0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00}, NO_ACK);
    EXPECT_EQ(exchange_byte(0x81, ACK_SKIP), 0x47);
    // Each bit is written twice, with bit 0 low and then high, and the data in bit 1. For 0x81 the
    // first and last pairs are 2, 3 and the six between are 0, 1.
    EXPECT_EQ(writes(), (std::vector<unsigned>{0x02, 0x03, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01,
                                               0x00, 0x01, 0x02, 0x03}));
    // Per bit: select 15, write, write, select 14, read; no poll with skip_ack.
    std::vector<PortOp> bit = {{
                                   OP_SELECT,
                                   15,
                               },
                               {OP_WRITE, 0x02},
                               {OP_WRITE, 0x03},
                               {OP_SELECT, 14},
                               {OP_READ, 0x01}};
    EXPECT_EQ(std::vector<PortOp>(port_ops().begin(), port_ops().begin() + 5), bit);
    // Eight bits of five operations each.
    EXPECT_EQ(port_ops().size(), 40U);
}

TEST_F(ExchangeTest, OnlyTheDataBitOfASampleCounts) {
    // 0xFE has every bit set but the lowest, so it must count as 0; the ones at odd positions then
    // give 0xAA.
    script({0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01}, NO_ACK);
    EXPECT_EQ(exchange_byte(0x00, ACK_SKIP), 0xAA);
    EXPECT_EQ(writes(), (std::vector<unsigned>{0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}));
}

TEST_F(ExchangeTest, AcknowledgeWaitPollsBetweenOnceAndLimitPlusOne) {
    struct Case {
        std::uint16_t ack_limit;
        std::uint8_t poll_value;
        std::uint8_t skip_ack;
        std::size_t polls;
    };
    const Case cases[] = {
        {0, NO_ACK, ACK_WAIT, 1},          // one poll whatever it reads
        {1024, 0xFD, ACK_WAIT, 1},         // acknowledged at the first poll
        {1024, NO_ACK, ACK_WAIT, 1025},    // time-out, silent
        {65535, NO_ACK, ACK_WAIT, 65536},  // the 32-bit count does not wrap
        {65535, NO_ACK, 7, 0},             // any skip_ack but 0: no poll at all
    };
    for (const Case& c : cases) {
        // The count below is per case, so recording starts anew each time.
        ports_record(true);
        link_timing.ack_limit = c.ack_limit;
        script({0, 0, 0, 0, 0, 0, 0, 0}, c.poll_value);
        exchange_byte(0xFF, c.skip_ack);
        // The eight data samples come on top of the polls: a limit of 1024 without an answer makes
        // 1033 reads.
        EXPECT_EQ(reads(), 8 + c.polls) << "ack_limit " << c.ack_limit;
    }
}

TEST_F(ExchangeTest, AnyWaitCounterAddsNoPortAccess) {
    for (const std::uint8_t wait : {std::uint8_t{0}, std::uint8_t{255}}) {
        ports_record(true);
        link_timing.wait_counter = wait;
        script({}, NO_ACK);
        exchange_byte(0x5A, ACK_SKIP);
        EXPECT_EQ(port_ops().size(), 40U) << "wait " << static_cast<int>(wait);
    }
}

TEST_F(ExchangeTest, SelectAndReleaseWritePortBOnly) {
    port_init();
    card_select();
    card_deselect();
    // The whole record is compared, so a read or an extra write would fail too. Register 15 is
    // selected again before each write, even when it already was.
    EXPECT_EQ(port_ops(), (std::vector<PortOp>{{OP_SELECT, 7},
                                               {OP_WRITE, 0x80},
                                               {OP_SELECT, 15},
                                               {OP_WRITE, 0x10},
                                               {OP_SELECT, 15},
                                               {OP_WRITE, 0x00},
                                               {OP_SELECT, 15},
                                               {OP_WRITE, 0x10}}));
}

}  // namespace
