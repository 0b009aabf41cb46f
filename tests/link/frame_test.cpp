// Frame reads and writes over the bit-level link and the simulated card,
// across the fault kinds: what the card stores, how many attempts it saw,
// and the one release and one pause that end every frame.
#include <gtest/gtest.h>

#include <stdexcept>

#include <cstring>

#include "base/run.h"
#include "link/backend.h"
#include "link/frame.h"
#include "link/session.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/test_ports.h"

namespace {

class FrameTest : public SimFixture {
protected:
    std::vector<unsigned> delays() const {
        std::vector<unsigned> out;
        for (const PortOp& op : port_ops())
            if (op.kind == OP_DELAY) out.push_back(op.value);
        return out;
    }
    unsigned last_port_b() const {
        unsigned value = 0;
        for (const PortOp& op : port_ops())
            if (op.kind == OP_WRITE) value = op.value;
        return value;
    }
};

struct FaultCase {
    const char* faults;
    std::vector<std::string> reads;
    std::vector<std::string> writes;
};

TEST_F(FrameTest, EveryFaultKindEndsInOneGoodAttemptOneReleaseAndOnePause) {
    const FaultCase cases[] = {
        {"", {"R 965 ok"}, {"W 1 ok"}},
        {"fail=1", {"R 965 bad", "R 965 ok"}, {"W 1 bad", "W 1 ok"}},
        {"nak=2", {"R 965 bad", "R 965 bad", "R 965 ok"}, {"W 1 bad", "W 1 bad", "W 1 ok"}},
        {"ack_delay=40", {"R 965 ok"}, {"W 1 ok"}},
    };
    for (const FaultCase& c : cases) {
        CardImage card = CardImage::formatted();
        for (std::size_t i = 0; i < 128; ++i) card.frame(965)[i] = static_cast<std::uint8_t>(0xC0 ^ i);
        start(card, c.faults);
        ports_record(true);
        read_frame(965);
        EXPECT_EQ(std::memcmp(frame_buffer, card.frame(965), 128), 0) << c.faults;
        EXPECT_EQ(trace(), c.reads) << c.faults;
        EXPECT_EQ(delays(), (std::vector<unsigned>{16})) << c.faults;
        EXPECT_EQ(last_port_b(), 0x10U);

        start(card, c.faults);  // a fresh trace
        ports_record(true);
        std::memset(frame_buffer, 0, 128);  // its checksum with address 1 is 0x01
        write_frame(1);
        for (int i = 0; i < 128; ++i) ASSERT_EQ(frame_buffer[i], 0) << "a write leaves frame_buffer as it was";
        EXPECT_EQ(std::memcmp(card_frame(1), frame_buffer, 128), 0);
        EXPECT_EQ(trace(), c.writes) << c.faults;
        EXPECT_EQ(delays(), (std::vector<unsigned>{16})) << c.faults;
        EXPECT_EQ(last_port_b(), 0x10U);
    }
}

TEST_F(FrameTest, RandomFlipsNeverReachTheCaller) {
    CardImage card = CardImage::formatted();
    card.fill_block(3, 0x21);
    start(card, "flip=0.5,seed=3");
    link_timing.frame_delay_ms = 0;
    ports_record(true);
    for (unsigned a = 192; a < 256; ++a) {
        read_frame(static_cast<FrameAddress>(a));
        ASSERT_EQ(std::memcmp(frame_buffer, card.frame(a), 128), 0) << a;
        for (int i = 0; i < 128; ++i) frame_buffer[i] = static_cast<std::uint8_t>(~frame_buffer[i]);
        write_frame(static_cast<FrameAddress>(a + 64));
        ASSERT_EQ(std::memcmp(card_frame(a + 64), frame_buffer, 128), 0) << a;
    }
    const auto lines = trace();
    EXPECT_GT(lines.size(), 128U) << "some attempts were spoilt";
    EXPECT_EQ(delays(), std::vector<unsigned>(128, 0)) << "one zero pause per frame, none per repetition";
}

TEST_F(FrameTest, TheCardsCopyOfTheAddressCountsOnlyThroughTheChecksum) {
    // A scripted card: answers 0x12 0x34 at positions 9 and 10 for address
    // 5, a checksum that covers them, and MC_GOOD. Every read gives the
    // acknowledge, so each byte is eight samples and one poll.
    std::vector<std::uint8_t> answers(140, 0xFF);
    answers[8] = 0x12;
    answers[9] = 0x34;
    std::uint8_t sum = 0x12 ^ 0x34;
    for (std::size_t i = 0; i < 128; ++i) {
        answers[10 + i] = static_cast<std::uint8_t>(i * 5);
        sum ^= answers[10 + i];
    }
    answers[138] = sum;
    answers[139] = 0x47;
    std::vector<std::uint8_t> reads;
    for (std::size_t p = 0; p < answers.size(); ++p) {
        for (unsigned bit = 0; bit < 8; ++bit) reads.push_back(static_cast<std::uint8_t>((answers[p] >> bit) & 1U));
        if (p + 1 < answers.size()) reads.push_back(0x00);  // the acknowledge poll
    }
    std::size_t next = 0;
    // A host that rejects the one good answer would try again for ever: the
    // script ends the test instead once it has run out.
    ports_use_script([&]() {
        if (next == reads.size()) throw std::runtime_error("the read went on past the card's one answer");
        return reads[next++];
    });
    ports_record(true);
    EXPECT_NO_THROW(read_frame(5));
    ports_use_sim();
    EXPECT_EQ(next, reads.size()) << "one attempt";
    for (std::size_t i = 0; i < 128; ++i) ASSERT_EQ(frame_buffer[i], static_cast<std::uint8_t>(i * 5));
    EXPECT_EQ(delays(), (std::vector<unsigned>{16}));
    EXPECT_EQ(last_port_b(), 0x10U);
}

// A back end that plays a script of write attempts: each step says whether
// the card could have stored the frame, how the attempt ended, and whether
// the interruption report is taken at that moment (as a signal would).
struct WriteStep {
    bool may_store;
    AttemptResult result;
    bool report;  // the report is taken at the attempt's end, before its answer is seen
};
const std::vector<WriteStep>* write_script = nullptr;
std::size_t write_step = 0;
std::string reported;

void take_report() {
    RunText text{};
    report_card_writes(&text);
    reported.assign(text.text, text.length);
}

Attempt scripted_write(void* /*state*/, FrameAddress /*address*/, const std::uint8_t* /*frame*/) {
    const WriteStep& step = write_script->at(write_step++);
    if (step.may_store) card_may_store();
    if (step.report) take_report();
    return step.result;
}
Attempt never_read(void* /*state*/, FrameAddress /*address*/, std::uint8_t* /*frame*/) { return ATTEMPT_GOOD; }
void no_pause(void* /*state*/, std::uint8_t /*milliseconds*/) {}

const Backend SCRIPTED = {"script", "a scripted write", false, nullptr, nullptr, never_read, scripted_write, no_pause, nullptr};

struct ReportCase {
    const char* what;
    std::vector<FrameAddress> written;  // frames that went through before frame 9
    std::vector<WriteStep> steps;       // the attempts at frame 9; the last takes the report
    const char* report;
};

TEST(InterruptionReport, NamesWhatTheCardHoldsAndTheFrameItMayHold) {
    constexpr WriteStep STORED = {true, ATTEMPT_GOOD, false};
    constexpr WriteStep UNCLEAR = {true, ATTEMPT_NO_ANSWER, false};
    constexpr WriteStep REFUSED = {true, ATTEMPT_BAD_CHECKSUM, false};
    constexpr WriteStep SECTOR = {true, ATTEMPT_BAD_SECTOR, false};
    constexpr WriteStep SENDING = {false, ATTEMPT_GOOD, true};  // signalled while the frame is sent
    constexpr WriteStep SENT = {true, ATTEMPT_GOOD, true};      // signalled after its last byte, before the answer
    const ReportCase cases[] = {
        {"before any write", {}, {SENDING}, "; nothing was written to the card\n"},
        {"the first frame in flight", {}, {SENT}, "; frame 9 of the card may hold new data; the rest is as it was\n"},
        {"one frame", {4}, {SENDING}, "; frame 4 of the card holds the new data; the rest is as it was\n"},
        {"a run of frames",
         {3, 4, 5},
         {SENDING},
         "; frames 3 to 5 of the card hold the new data; the rest is as it was\n"},
        {"a run and one in flight",
         {3, 4, 5},
         {SENT},
         "; frames 3 to 5 of the card hold the new data; frame 9 may too; the rest is as it was\n"},
        {"a refused attempt stored nothing",
         {3, 4},
         {REFUSED, SENDING},
         "; frames 3 to 4 of the card hold the new data; the rest is as it was\n"},
        {"a refused sector stored nothing", {}, {SECTOR, SENDING}, "; nothing was written to the card\n"},
        {"an unclear answer may have stored it",
         {3, 4},
         {UNCLEAR, SENDING},
         "; frames 3 to 4 of the card hold the new data; frame 9 may too; the rest is as it was\n"},
        {"a refusal after an unclear answer does not undo it",
         {3, 4},
         {UNCLEAR, REFUSED, SENDING},
         "; frames 3 to 4 of the card hold the new data; frame 9 may too; the rest is as it was\n"},
        {"the first frame unclear, then refused",
         {},
         {UNCLEAR, REFUSED, SENDING},
         "; frame 9 of the card may hold new data; the rest is as it was\n"},
        {"frames out of order",
         {6, 2, 7},
         {SENDING},
         "; 3 frames of the card hold new data, the last frame 7; the rest is as it was\n"},
    };
    LinkSession session;
    const std::uint8_t saved_delay = link_timing.frame_delay_ms;
    std::uint8_t* const saved_frame = frame_buffer;
    std::uint8_t frame[FRAME_BYTES] = {};
    frame_buffer = frame;  // what the writes send
    session.backend = &SCRIPTED;
    link_use(&session);
    for (const ReportCase& c : cases) {
        session.writes = CardWrites{};
        const std::vector<WriteStep> good = {STORED};
        for (const FrameAddress a : c.written) {
            write_script = &good;
            write_step = 0;
            write_frame(a);
        }
        // The script's last step takes the report and then goes through, so
        // the write returns.
        write_script = &c.steps;
        write_step = 0;
        reported.clear();
        write_frame(9);
        EXPECT_EQ(write_step, c.steps.size()) << c.what;
        EXPECT_EQ(reported, c.report) << c.what;
    }
    frame_buffer = saved_frame;
    link_timing.frame_delay_ms = saved_delay;
    link_use(nullptr);
}

}  // namespace
