// The simulated card alone, byte by byte, as a genuine card answers; then
// the chip and adapter at the line level; then the fault string.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backends/ssg.h"
#include "backends/ssg_adapter.h"
#include "sim/card.h"
#include "sim/faults.h"
#include "sim/start.h"
#include "tests/support/sim_fixture.h"

namespace {

struct Step {
    std::uint8_t answer;
    bool ack;
};

class CardTest : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        card = CardImage::formatted();
        for (std::size_t i = 0; i < 128; ++i) card.frame(5)[i] = static_cast<std::uint8_t>(i * 3 + 1);
        start(card);
    }

    // One command, byte by byte, straight into the byte-level card.
    std::vector<Step> command(const std::vector<std::uint8_t>& bytes) {
        std::vector<Step> steps;
        card_begin();
        for (std::uint8_t b : bytes) {
            const std::uint8_t answer = card_answer();
            steps.push_back({answer, card_take(b)});
        }
        last_ok = card_end();
        return steps;
    }

    static std::vector<std::uint8_t> read_bytes(std::uint16_t address) {
        std::vector<std::uint8_t> b(140, 0);
        b[0] = 0x81;
        b[1] = 'R';
        b[4] = static_cast<std::uint8_t>(address >> 8);
        b[5] = static_cast<std::uint8_t>(address & 0xFF);
        return b;
    }
    static std::vector<std::uint8_t> write_bytes(std::uint16_t address, std::uint8_t fill, int checksum_delta = 0) {
        std::vector<std::uint8_t> b(138, 0);
        b[0] = 0x81;
        b[1] = 'W';
        b[4] = static_cast<std::uint8_t>(address >> 8);
        b[5] = static_cast<std::uint8_t>(address & 0xFF);
        std::uint8_t sum = static_cast<std::uint8_t>(b[4] ^ b[5]);
        for (int i = 0; i < 128; ++i) {
            b[6 + static_cast<std::size_t>(i)] = fill;
            sum ^= fill;
        }
        b[134] = static_cast<std::uint8_t>(sum + checksum_delta);
        return b;
    }

    CardImage card;
    bool last_ok = false;
};

TEST_F(CardTest, ReadAnswersEveryPositionAsAGenuineCard) {
    // Frame 291 (0x0123): the address high byte is not 0, so its echo and
    // its place in the checksum show.
    for (std::size_t i = 0; i < 128; ++i) card.frame(0x0123)[i] = static_cast<std::uint8_t>(i * 7 + 2);
    start(card);
    for (const std::uint16_t address : {std::uint16_t{5}, std::uint16_t{0x0123}}) {
        const auto steps = command(read_bytes(address));
        ASSERT_EQ(steps.size(), 140U);
        const auto high = static_cast<std::uint8_t>(address >> 8);
        const auto low = static_cast<std::uint8_t>(address & 0xFF);
        const std::uint8_t head[] = {0xFF, 0x08, 0x5A, 0x5D, 0x00, high, 0x5C, 0x5D, high, low};
        std::uint8_t sum = high ^ low;
        for (int p = 0; p < 10; ++p) EXPECT_EQ(steps[p].answer, head[p]) << address << ": position " << p + 1;
        for (int i = 0; i < 128; ++i) {
            EXPECT_EQ(steps[10 + i].answer, card.frame(address)[i]);
            sum ^= card.frame(address)[i];
        }
        EXPECT_EQ(steps[138].answer, sum) << address;
        EXPECT_EQ(steps[139].answer, 0x47);
        for (int p = 0; p < 139; ++p) EXPECT_TRUE(steps[p].ack) << "position " << p + 1;
        EXPECT_FALSE(steps[139].ack);
        EXPECT_TRUE(last_ok);
    }
    EXPECT_EQ(trace(), (std::vector<std::string>{"R 5 ok", "R 291 ok"}));
}

TEST_F(CardTest, WriteEchoesOnePositionLateStoresAndClearsTheFlag) {
    const auto steps = command(write_bytes(0x0123, 0x6B));
    ASSERT_EQ(steps.size(), 138U);
    const std::uint8_t head[] = {0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x01};
    for (int p = 0; p < 6; ++p) EXPECT_EQ(steps[p].answer, head[p]) << "position " << p + 1;
    EXPECT_EQ(steps[6].answer, 0x23);  // the address low byte, echoed
    for (int p = 7; p < 135; ++p) EXPECT_EQ(steps[p].answer, 0x6B) << "position " << p + 1;
    EXPECT_EQ(steps[135].answer, 0x5C);
    EXPECT_EQ(steps[136].answer, 0x5D);
    EXPECT_EQ(steps[137].answer, 0x47);
    EXPECT_FALSE(steps[137].ack);
    EXPECT_EQ(card_frame(0x0123)[0], 0x6B);
    EXPECT_EQ(command(read_bytes(5))[1].answer, 0x00) << "flag after a good write";
    EXPECT_EQ(trace(), (std::vector<std::string>{"W 291 ok", "R 5 ok"}));
}

TEST_F(CardTest, RefusedWritesStoreNothing) {
    EXPECT_EQ(command(write_bytes(7, 0x11, 1)).back().answer, 0x4E);  // bad checksum
    EXPECT_EQ(command(write_bytes(1024, 0x11)).back().answer, 0xFF);  // beyond the last sector
    const auto whole = write_bytes(7, 0x11);
    command(std::vector<std::uint8_t>(whole.begin(), whole.begin() + 100));  // select raised mid-command
    EXPECT_EQ(card_frame(7)[0], 0xA0);
    EXPECT_EQ(card_frame(7)[5], 0x00);
    EXPECT_EQ(command(read_bytes(5))[1].answer, 0x08) << "no write was accepted";
    EXPECT_EQ(trace(), (std::vector<std::string>{"W 7 bad", "W 1024 bad", "W 7 bad", "R 5 ok"}));
}

TEST_F(CardTest, ReadBeyondTheLastSectorStopsAfterTheConfirmedAddress) {
    const auto steps = command(read_bytes(1100));
    EXPECT_EQ(steps[8].answer, 0xFF);
    EXPECT_EQ(steps[9].answer, 0xFF);
    EXPECT_TRUE(steps[8].ack);
    for (std::size_t p = 9; p < steps.size(); ++p) {
        EXPECT_EQ(steps[p].answer, 0xFF);
        EXPECT_FALSE(steps[p].ack);
    }
    EXPECT_FALSE(last_ok);
}

TEST_F(CardTest, UnknownCommandGetsTheFlagAndNoAcknowledge) {
    const auto steps = command({0x81, 'Q', 0, 0});
    EXPECT_EQ(steps[1].answer, 0x08);
    EXPECT_FALSE(steps[1].ack);
    EXPECT_EQ(steps[2].answer, 0xFF);
    command({0x01, 'R'});  // not addressed to a memory card
    EXPECT_EQ(trace(), (std::vector<std::string>{"X", "X"}));
}

// The kinds of card: a genuine one answers Get ID; a third-party one gives
// FLAG (bit 5 set) and no more, and reads sector n AND 0x3FF; a 64 KiB one
// keeps frame n + 512 in frame n's cell; a weak one reads a bit wrong now
// and then, its checksum right.
TEST_F(CardTest, EachKindOfCardAnswersAsItsKindDoes) {
    CardImage c = CardImage::formatted();
    c.frame(5)[0] = 0x55;
    c.frame(517)[0] = 0x77;
    const std::vector<std::uint8_t> get_id = {0x81, 'S', 0, 0, 0, 0, 0, 0, 0, 0};
    start(c);
    auto steps = command(get_id);
    const std::vector<std::uint8_t> official = {0x5A, 0x5D, 0x5C, 0x5D, 0x04, 0x00, 0x00, 0x80};
    for (std::size_t i = 0; i < official.size(); ++i) EXPECT_EQ(steps[2 + i].answer, official[i]) << i;
    EXPECT_TRUE(steps[8].ack);
    EXPECT_FALSE(steps[9].ack) << "the last byte is not acknowledged";
    start(c, "third_party");
    steps = command(get_id);
    EXPECT_EQ(steps[1].answer, 0x28) << "FLAG with bit 5";
    EXPECT_FALSE(steps[1].ack);
    // Sector 0x405 reads as sector 5.
    std::vector<std::uint8_t> read = {0x81, 'R', 0, 0, 0x04, 0x05, 0, 0, 0, 0};
    read.resize(140, 0);
    steps = command(read);
    EXPECT_EQ(steps[8].answer, 0x00);
    EXPECT_EQ(steps[9].answer, 0x05) << "the sector it confirms";
    EXPECT_EQ(steps[10].answer, 0x55) << "frame 5's first byte";
    EXPECT_EQ(steps[139].answer, 0x47);
    start(c, "half");
    read[4] = 0x02;  // sector 0x205 = 517, which is 5's cell
    steps = command(read);
    EXPECT_EQ(steps[10].answer, 0x55);
    start(c, "weak=1,seed=3");
    read[4] = 0x00;
    steps = command(read);
    std::uint8_t sum = 0x05;
    unsigned wrong = 0;
    for (unsigned i = 10; i < 138; ++i) {
        sum ^= steps[i].answer;
        wrong += steps[i].answer != c.frame(5)[i - 10] ? 1U : 0U;
    }
    EXPECT_EQ(wrong, 1U) << "one byte read wrong";
    EXPECT_EQ(steps[138].answer, sum) << "the checksum of what it read";
}

// The acknowledge shows on the (N+1)-th poll of port A after a byte with
// ack_delay=N; the sample of the byte's last bit, read right after its
// rising edge, is no poll.
TEST_F(CardTest, TheAcknowledgeShowsOnThePollAckDelaySays) {
    for (const unsigned delay : {0U, 1U, 3U}) {
        start(card, ("ack_delay=" + std::to_string(delay)).c_str());
        ssg_select(7);
        ssg_write(0x80);
        ssg_select(15);
        ssg_write(0x10);
        for (unsigned i = 0; i < 8; ++i) {
            const std::uint8_t command = ((0x81U >> i) & 1U) != 0 ? 0x02 : 0x00;
            ssg_select(15);
            ssg_write(command);
            ssg_write(static_cast<std::uint8_t>(command | 0x01));
            ssg_select(14);
            EXPECT_NE(ssg_read() & 0x02, 0) << "no acknowledge in the middle of a byte, bit " << i;
        }
        unsigned first = 0;
        for (unsigned poll = 1; poll <= 8 && first == 0; ++poll) {
            if ((ssg_read() & 0x02) == 0) first = poll;
        }
        EXPECT_EQ(first, delay + 1) << "ack_delay " << delay;
        ssg_select(15);
        ssg_write(0x10);
    }
}

// Line level: the chip's port directions and the adapter's edges.
TEST_F(CardTest, PortBReachesTheCardOnlyAsAnOutput) {
    // Clocks 0x81 (the access byte) out on port B and polls port A: the card
    // acknowledges it only if the port B writes reached it.
    const auto access_acknowledged = [] {
        ssg_select(15);
        ssg_write(0x10);
        for (unsigned i = 0; i < 8; ++i) {
            const std::uint8_t command = ((0x81U >> i) & 1U) != 0 ? 0x02 : 0x00;
            ssg_write(command);
            ssg_write(static_cast<std::uint8_t>(command | 0x01));
        }
        ssg_select(14);
        bool acknowledged = false;
        for (int poll = 0; poll < 4; ++poll) acknowledged = acknowledged || (ssg_read() & 0x02) == 0;
        ssg_select(15);
        ssg_write(0x10);
        return acknowledged;
    };
    ssg_reset(SSG_ADAPTER_LINES);
    EXPECT_FALSE(access_acknowledged()) << "port B still an input: nothing reaches the card";
    ssg_select(7);
    ssg_write(0x80);
    EXPECT_TRUE(access_acknowledged());
    ssg_select(7);
    ssg_write(0x00);
    EXPECT_FALSE(access_acknowledged()) << "turned back into an input";
    ssg_select(7);
    EXPECT_EQ(ssg_read(), 0x00);
}

TEST(Faults, StrictStringRefusedByName) {
    SimFaults f;
    std::string error;
    EXPECT_TRUE(sim_parse_faults("seed=9,flip=0.25,fail=2,nak=1,ack_delay=3,nocard", &f, &error));
    EXPECT_EQ(f.seed, 9U);
    EXPECT_DOUBLE_EQ(f.flip, 0.25);
    EXPECT_EQ(f.fail, 2U);
    EXPECT_EQ(f.nak, 1U);
    EXPECT_EQ(f.ack_delay, 3U);
    EXPECT_TRUE(f.nocard);
    EXPECT_TRUE(sim_parse_faults("", &f, &error));
    const char* bad[] = {"colour=red", "flip=2", "flip=-0.1", "flip=x", "fail=-1",      "nak=",
                         "nocard=1",   "seed",   "fail=3,",   ",",      "ack_delay=1e3"};
    for (const char* text : bad) EXPECT_FALSE(sim_parse_faults(text, &f, &error)) << text;
    sim_parse_faults("colour=red", &f, &error);
    EXPECT_NE(error.find("colour"), std::string::npos);
}

// give_up counts the tries the host makes at one command, whatever the card
// made of them: a good answer the host rejected (it tries the same read
// again, with no pause between) counts; the host's pause after a frame,
// another command, and selects that carry a command end the row.
class GiveUpTest : public CardTest {
protected:
    // One try through the fault layer, as the adapter hands bytes over.
    void try_command(const std::vector<std::uint8_t>& bytes) {
        faults_begin();
        for (std::uint8_t b : bytes) {
            faults_answer();
            faults_take(b);
        }
        faults_end();
    }
    void empty_select() {
        faults_begin();
        faults_end();
    }
};

TEST_F(GiveUpTest, TriesInARowAtOneCommandEndTheRunWhateverTheCardAnswered) {
    start(card, "give_up=3");
    EXPECT_EXIT(
        {
            for (int i = 0; i < 3; ++i) try_command(read_bytes(5));  // the card answered well each time
            std::fprintf(stderr, "still running\n");
            try_command(read_bytes(5));
        },
        ::testing::ExitedWithCode(65),
        "still running\nqor: simulated card: gave up on R 5 after 3 failed attempts in a row\n");
}

TEST_F(GiveUpTest, APauseAnotherCommandOrACommandEndsTheRow) {
    start(card, "give_up=2");
    EXPECT_EXIT(
        {
            for (int i = 0; i < 6; ++i) {
                try_command(read_bytes(5));
                try_command(read_bytes(5));
                faults_frame_paused();  // taken: a new frame at the same address starts afresh
                try_command(read_bytes(6));
                try_command(write_bytes(6, 0x11));
                try_command(read_bytes(6));
            }
            empty_select();
            try_command(read_bytes(6));
            empty_select();
            std::fprintf(stderr, "still running\n");
            empty_select();
        },
        ::testing::ExitedWithCode(65),
        "still running\nqor: simulated card: gave up after 2 failed attempts in a row with no command\n");
}

// A host that never releases the card after a command: each further run of
// a read's length of bytes in that one select counts as a select with no
// command.
TEST_F(GiveUpTest, ClockingOnWithoutARelease) {
    start(card, "give_up=3");
    std::vector<std::uint8_t> bytes = read_bytes(5);
    const auto one_more_run = [&] { bytes.resize(bytes.size() + 140, 0x00); };
    EXPECT_EXIT(
        {
            one_more_run();
            one_more_run();
            try_command(bytes);  // two runs past the read: below the limit
            one_more_run();
            std::fprintf(stderr, "still running\n");
            try_command(bytes);
        },
        ::testing::ExitedWithCode(65),
        "still running\nqor: simulated card: gave up after 3 failed attempts in a row with no command\n");
}

}  // namespace
