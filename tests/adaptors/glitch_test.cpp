// The adaptors on imperfect links: each serial adaptor's fake and the PS3
// adaptor's fake of libusb do to their answers what real links do (late,
// doubled, split, cut short, spoilt, stray bytes before them, a device
// that says it stored a frame it never stored, one that answers noise, an
// earlier run's answers waiting at the start), and the verbs must still
// leave exactly what was asked with status 0, or end within a bound with
// a status that is not 0 and a line naming the frame. A second run on a
// port is refused at once, and a signal in the middle of a transfer ends
// the run promptly on every back end.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "tests/support/card_run.h"

namespace {

using Clock = std::chrono::steady_clock;

// A bound that every run here keeps: a glitch costs a retry and a quiet
// wait, never a livelock or an endless retry.
constexpr auto RUN_BOUND = std::chrono::seconds(20);

class GlitchTest : public CardRunTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        CardRunTest::SetUp();
        program.binary = QOR_ADAPTOR_FAKE_BINARY;
        program.env["QOR_LINK"] = GetParam();
    }
    RunResult verb(std::vector<std::string> args, Clock::duration* took = nullptr) {
        Program p = program;
        p.args = std::move(args);
        std::remove(program.path("trace").c_str());
        const Clock::time_point start = Clock::now();
        RunResult r = p.run("");
        const Clock::duration spent = Clock::now() - start;
        EXPECT_LT(spent, RUN_BOUND) << "a run took " << std::chrono::duration<double>(spent).count() << " s";
        if (took != nullptr) *took = spent;
        return r;
    }
    // One glitch, or one every so many answers: a restore and a backup
    // still leave exactly the card and the file asked for, with status 0.
    void restore_and_back_up(const std::vector<const char*>& glitches) {
        const CardImage card = sample_card();
        write_file(program.path("want.mcr"), card.bytes);
        // The readers wait 100 ms for an answer, not their default 300, and
        // a late answer comes 150 ms late, beyond that: each glitch costs
        // the host what it costs on a real line, in half the time. The
        // DexDrive takes no setting: its answers come late within its time.
        if (std::string(GetParam()) != "dexdrive") program.env["QOR_LINK"] = std::string(GetParam()) + ",timeout=100";
        for (const char* glitch : glitches) {
            program.env["QOR_FAKE_ADAPTOR"] = std::string(glitch) + ",late_ms=150";
            put_card(CardImage::formatted());
            // The journal's reads of the old card are not what is tested here.
            RunResult r = verb({"restore", "--yes", "--no-journal", "want.mcr"});
            EXPECT_EQ(r.status, 0) << GetParam() << " " << glitch << ": " << r.err;
            EXPECT_EQ(card_bytes(), card.bytes) << GetParam() << " " << glitch;
            std::remove(program.path("back.mcr").c_str());
            r = verb({"backup", "back.mcr"});
            EXPECT_EQ(r.status, 0) << GetParam() << " " << glitch << ": " << r.err;
            EXPECT_EQ(read_file(program.path("back.mcr")), card.bytes) << GetParam() << " " << glitch;
        }
    }
};

TEST_P(GlitchTest, OneGlitchCostsARetryAndNothingElse) { restore_and_back_up({"late=7", "dup=7", "split=7"}); }

TEST_P(GlitchTest, OneSpoiltAnswerCostsARetryAndNothingElse) {
    restore_and_back_up({"truncate=7", "garbage=7", "stray=7", "stale=200"});
}

TEST_P(GlitchTest, GlitchesThroughoutTheCard) {
    restore_and_back_up({"dup_every=600", "stray_every=680", "late_every=800"});
}

// What each glitch costs, counted in the card's trace: one attempt more
// where an answer was spoilt, none where the spoilt bytes waited before a
// command (or, on the DexDrive, before its answer's "IAI" and within its
// time-out), and never an answer taken for another's: a list's reads, and
// a delete's writes unproved by read-back, so that a write taken as done
// that was not shows on the card. The DexDrive answers a write of the
// bytes a frame holds without the card, so its writes again are not in
// the trace.
TEST_P(GlitchTest, EachGlitchCostsTheAttemptsItNeedsAndNoMore) {
    const bool dexdrive = std::string(GetParam()) == "dexdrive";
    struct Count {
        std::string out;
        Bytes card;
        std::size_t reads = 0;
        std::size_t writes = 0;
        std::size_t first_write = 0;  // the answer's number, from 1
    };
    const auto count = [&](const std::vector<std::string>& args, const std::string& glitch) {
        program.env["QOR_FAKE_ADAPTOR"] = glitch;
        put_card(sample_card());
        const RunResult r = verb(args);
        EXPECT_EQ(r.status, 0) << GetParam() << " " << glitch << ": " << r.err;
        Count c{r.out, card_bytes()};
        for (const std::string& line : trace()) {
            if (line[0] == 'W' && c.first_write == 0) c.first_write = c.reads + c.writes + 1;
            c.reads += line[0] == 'R' ? 1U : 0U;
            c.writes += line[0] == 'W' ? 1U : 0U;
        }
        return c;
    };
    const std::vector<std::string> list = {"list"};
    const std::vector<std::string> remove = {"delete", "--yes", "--quiet", "--no-journal", "--no-verify", "1"};
    const Count read_base = count(list, "");
    const Count write_base = count(remove, "");
    ASSERT_GT(write_base.first_write, 0U);
    const std::string w = std::to_string(write_base.first_write);
    struct Case {
        std::string glitch;
        bool write;
        std::size_t more;           // attempts beyond the verb's own
        std::size_t more_dexdrive;  // the same, or NONE where it does not apply
    };
    constexpr std::size_t NONE = ~std::size_t{0};
    const Case cases[] = {
        {"stale=200", false, 0, 0},       {"dup=3", false, 1, 1},        {"stray=3", false, 1, 0},
        {"garbage=3", false, 1, 1},       {"truncate=3", false, 1, 1},   {"late=3", false, 1, 0},
        {"split=3", false, 1, 0},         {"bad_end=3", false, 1, NONE}, {"dup=" + w, true, 1, NONE},
        {"stray=" + w, true, 1, NONE},    {"late=" + w, true, 1, NONE},  {"garbage=" + w, true, 1, NONE},
        {"stale_write=1", true, 1, NONE},
    };
    for (const Case& c : cases) {
        const std::size_t more = dexdrive ? c.more_dexdrive : c.more;
        if (more == NONE) continue;
        const Count& base = c.write ? write_base : read_base;
        const Count got = count(c.write ? remove : list, c.glitch);
        EXPECT_EQ(got.out, base.out) << GetParam() << " " << c.glitch;
        EXPECT_EQ(got.card, base.card) << GetParam() << " " << c.glitch << ": a write taken as done that was not";
        EXPECT_EQ(got.reads, base.reads + (c.write ? 0 : more)) << GetParam() << " " << c.glitch;
        EXPECT_EQ(got.writes, base.writes + (c.write ? more : 0)) << GetParam() << " " << c.glitch;
    }
}

// A line that floods without a pause is never in step: each attempt ends
// within the settle limit, and the verb within seconds, naming the frame.
TEST_P(GlitchTest, AFloodingLineEndsTheVerbWithinItsBound) {
    program.env["QOR_FAKE_ADAPTOR"] = "flood=3";
    put_card(sample_card());
    const RunResult r = verb({"list", "--tries", "2"});
    EXPECT_EQ(r.status, 67) << r.err;
    EXPECT_NE(r.err.find("after 2 attempts in a row"), std::string::npos) << r.err;
}

// A device that says it stored frames it never stored: the read-back finds
// each one, and only --no-verify lets it through.
TEST_P(GlitchTest, AWriteIsProvedByItsReadBack) {
    const CardImage card = sample_card();
    write_file(program.path("want.mcr"), card.bytes);
    program.env["QOR_FAKE_ADAPTOR"] = "lie_every=97";
    put_card(CardImage::formatted());
    RunResult r = verb({"restore", "--yes", "want.mcr"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(card_bytes(), card.bytes);
    put_card(CardImage::formatted());
    r = verb({"restore", "--yes", "--no-verify", "want.mcr"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(card_bytes(), card.bytes) << "unproved, the writes the device only said it made stay unmade";
}

// A device that answers noise never gives status 0: the first frame fails
// its attempts and the run ends, naming it.
TEST_P(GlitchTest, NoiseNeverPassesForAnAnswer) {
    write_file(program.path("want.mcr"), sample_card().bytes);
    program.env["QOR_FAKE_ADAPTOR"] = "noise_all";
    put_card(CardImage::formatted());
    for (const std::vector<std::string>& args : {std::vector<std::string>{"list", "--tries", "8"},
                                                 std::vector<std::string>{"restore", "--yes", "--tries=8", "want.mcr"},
                                                 std::vector<std::string>{"backup", "--tries", "8", "b.mcr"}}) {
        const RunResult r = verb(args);
        EXPECT_EQ(r.status, 67) << args[0] << ": " << r.err;
        EXPECT_NE(r.err.find("after 8 attempts in a row"), std::string::npos) << args[0] << ": " << r.err;
        EXPECT_FALSE(file_exists(program.path("b.mcr")));
    }
}

INSTANTIATE_TEST_SUITE_P(Adaptors, GlitchTest,
                         ::testing::Values("memcarduino", "ps1cardlink", "ps1cardlink:tcp", "dexdrive"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             std::string n = param.param;
                             std::replace(n.begin(), n.end(), ':', '_');
                             return n;
                         });

// On an adaptor every write is read back by default; QOR_VERIFY=0 or
// --no-verify leaves it out, QOR_VERIFY=1 or --verify asks for it, and any
// other value is refused.
TEST(Verify, EachWriteIsReadBackOnAnAdaptorUnlessTheUserSaysNot) {
    const std::string dir = make_temp_dir();
    write_file(dir + "/want.mcr", sample_card().bytes);
    struct Case {
        const char* verify;  // QOR_VERIFY, or null
        const char* option;
        int status;
        std::size_t reads;
    };
    const Case cases[] = {
        {nullptr, nullptr, 0, 1024}, {"0", nullptr, 0, 0},    {nullptr, "--no-verify", 0, 0},
        {"1", nullptr, 0, 1024},     {"yes", nullptr, 64, 0},
    };
    for (const Case& c : cases) {
        Program p;
        p.binary = QOR_ADAPTOR_FAKE_BINARY;
        p.dir = dir;
        p.env["QOR_LINK"] = "memcarduino";
        p.env["QOR_SIM_TRACE"] = dir + "/trace";
        if (c.verify != nullptr) p.env["QOR_VERIFY"] = c.verify;
        p.args = {"restore", "--yes", "--no-journal", "want.mcr"};
        if (c.option != nullptr) p.args.emplace_back(c.option);
        std::remove((dir + "/trace").c_str());
        write_file(dir + "/card.mcr", CardImage::formatted().bytes);
        const RunResult r = p.run("");
        EXPECT_EQ(r.status, c.status) << (c.verify ? c.verify : "-") << ": " << r.err;
        std::size_t reads = 0;
        for (const std::string& line : read_lines(dir + "/trace")) reads += line.rfind("R ", 0) == 0 ? 1U : 0U;
        // Besides the read-backs, a whole-card write's capacity check: frames 0 and 512.
        const std::size_t capacity_check = c.status == 0 ? 2 : 0;
        EXPECT_EQ(reads, c.reads + capacity_check) << (c.verify ? c.verify : "-") << " " << (c.option ? c.option : "");
    }
}

// A frame that never goes through ends a verb after --tries attempts, with
// what they saw; the dialogue goes on until the simulated card gives up.
TEST(Tries, AVerbEndsAFrameThatNeverGoesThrough) {
    const std::string dir = make_temp_dir();
    Program p;
    p.binary = QOR_BINARY;  // the frame transfer's own bound, on the simulated card
    p.dir = dir;
    p.env["QOR_SIM_FAULTS"] = "fail=1000000,give_up=1000";
    p.args = {"list", "--tries", "7"};
    RunResult r = p.run("");
    EXPECT_EQ(r.status, 67) << r.err;
    EXPECT_NE(r.err.find("qor: frame 1 not read after 7 attempts in a row (7 a bad checksum;"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("; --tries sets how many)"), std::string::npos) << r.err;
    p.args = {"list"};
    r = p.run("");
    EXPECT_EQ(r.status, 67) << "a finite default: " << r.err;
    EXPECT_NE(r.err.find("after 100 attempts in a row"), std::string::npos) << r.err;
    p.args = {"list", "--tries", "0"};
    EXPECT_EQ(p.run("").status, 65) << "for ever, until the card gives up";
    p.args = {};
    EXPECT_EQ(p.run(dialogue("9\n")).status, 65) << "the dialogue never gives up";
    p.args = {"list", "--tries", "x"};
    EXPECT_EQ(p.run("").status, 64);
}

// An empty reader is said at the first frame, in five attempts, with the
// link's status and nothing written; --tries 0 and the dialogue try on.
TEST(NoCard, IsSaidAtTheFirstFrameAndNothingIsWritten) {
    Program p;
    p.dir = make_temp_dir();
    p.env["QOR_SIM_FAULTS"] = "nocard,give_up=1000";
    write_file(p.path("card.mcr"), CardImage::formatted().bytes);
    write_file(p.path("other.mcr"), sample_card().bytes);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list"}, {"backup", "b.mcr"}, {"restore", "--yes", "other.mcr"}}) {
        Program verb = p;
        verb.args = args;
        const RunResult r = verb.run("");
        EXPECT_EQ(r.status, 66) << args[0] << ": " << r.err;
        EXPECT_EQ(r.err.rfind("qor: no card in the reader (frame ", 0), 0U) << args[0] << ": " << r.err;
        EXPECT_NE(r.err.find("nothing was written to the card"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(": 5 attempts in a row, each answered as no card does)"), std::string::npos) << r.err;
        EXPECT_EQ(read_file(p.path("card.mcr")), CardImage::formatted().bytes);
        EXPECT_FALSE(file_exists(p.path("b.mcr")));
    }
    p.args = {"list", "--tries", "0"};
    EXPECT_EQ(p.run("").status, 65) << "for ever, until the card gives up";
    p.args = {};
    EXPECT_EQ(p.run(dialogue("9\n")).status, 65) << "the dialogue tries on";
}

// Two runs on one port: the second is refused at once, and the first goes
// on undisturbed.
TEST(OnePort, ASecondRunOnAPortIsRefusedAtOnce) {
    int master = -1;
    int slave = -1;
    char path[256];
    ASSERT_EQ(openpty(&master, &slave, path, nullptr, nullptr), 0);
    const std::string dir = make_temp_dir();
    // The first run waits for an id nobody gives.
    const pid_t first = fork();
    if (first == 0) {
        execl(QOR_BINARY, QOR_BINARY, "list", "--link", (std::string("memcarduino:") + path).c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    usleep(300000);
    Program second;
    second.binary = QOR_BINARY;  // straight to the port, whatever link the suite tests
    second.dir = dir;
    second.args = {"list", "--link", std::string("memcarduino:") + path};
    const Clock::time_point start = Clock::now();
    const RunResult r = second.run("");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(r.status, 64) << r.err;
    EXPECT_EQ(r.err, std::string("qor: memcarduino ") + path +
                         ": in use by another run (another qor, or a program that holds the port)\n");
    kill(first, SIGKILL);
    waitpid(first, nullptr, 0);
    close(master);
    close(slave);
}

// A run of `binary` in a folder of its own, on a formatted card.
Program on_formatted_card(const std::string& binary) {
    Program p;
    p.binary = binary;
    p.dir = make_temp_dir();
    write_file(p.path("card.mcr"), CardImage::formatted().bytes);
    return p;
}

// A signal while an answer is late or a transfer is slow: the run ends with
// the signal's status well within the answer's own time-out.
TEST(Signals, ASignalMidTransferEndsTheRunPromptly) {
    struct Case {
        const char* binary;
        const char* link;
        const char* fake_key;
        const char* fake;
        useconds_t into;  // when the transfers are under way: past the start
    };
    const Case cases[] = {
        {QOR_ADAPTOR_FAKE_BINARY, "memcarduino", "QOR_FAKE_ADAPTOR", "late_every=3,late_ms=5000", 800000},
        {QOR_ADAPTOR_FAKE_BINARY, "dexdrive", "QOR_FAKE_ADAPTOR", "late_every=3,late_ms=5000", 800000},
#ifdef QOR_PS3_FAKE_BINARY
        {QOR_PS3_FAKE_BINARY, "ps3", "QOR_FAKE_USB", "latency_us=300000", 1500000},  // a start of five transfers
#endif
    };
    for (const Case& c : cases) {
        Program p = on_formatted_card(c.binary);
        p.env["QOR_LINK"] = c.link;
        p.env[c.fake_key] = c.fake;
        p.env["QOR_FAKE_KEEP_START"] = "1";
        p.args = {"backup", "b.mcr"};
        Clock::time_point signalled{};
        p.meanwhile = [&] {
            usleep(c.into);
            signalled = Clock::now();
        };
        p.signal_number = SIGINT;
        const RunResult r = p.run("");
        EXPECT_EQ(r.status, 130) << c.link << ": " << r.err;
        // Well within the late answer's 5 s, on a loaded machine too.
        EXPECT_LT(Clock::now() - signalled, std::chrono::milliseconds(4000)) << c.link;
        EXPECT_NE(r.err.find("qor: run interrupted (signal 2); nothing was written to the card"), std::string::npos)
            << c.link << ": " << r.err;
        EXPECT_FALSE(file_exists(p.path("b.mcr"))) << c.link;
    }
}

// A signal while an adaptor's start waits for its id says what a signal
// anywhere else says.
TEST(Signals, ASignalDuringAnAdaptorsStartSaysNothingWasWritten) {
    SKIP_UNLESS_POSIX_HOST("every signal waits for the next poll there");
    Program p = on_formatted_card(QOR_ADAPTOR_FAKE_BINARY);
    p.env["QOR_LINK"] = "memcarduino";
    p.env["QOR_FAKE_ADAPTOR"] = "no_id";  // the id asked for 4 s
    p.args = {"list"};
    p.meanwhile = [] { usleep(500000); };
    p.signal_number = SIGINT;
    const RunResult r = p.run("");
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_EQ(r.err, "qor: run interrupted (signal 2); nothing was written to the card\n");
}

#ifdef QOR_PS3_FAKE_BINARY
// The PS3 back end's release calls libusb, so a signal mid-transfer waits
// for the transfer's end; a second signal meanwhile ends the run at once,
// with the first one's report and status.
TEST(Signals, ASecondSignalEndsARunWhoseFirstWaitsForATransfer) {
    SKIP_UNLESS_POSIX_HOST("every signal waits for the next poll there");
    for (const bool twice : {false, true}) {
        Program p = on_formatted_card(QOR_PS3_FAKE_BINARY);
        p.env["QOR_LINK"] = "ps3";
        p.env["QOR_FAKE_USB"] = "pace_ms=1500";  // 1.5 s a pass-through: the start's Get ID, then each frame's
        p.args = {"backup", "b.mcr"};
        Clock::time_point signalled{};
        p.meanwhile = [&] {
            usleep(1900000);  // some 0.4 s into the first frame's
            signalled = Clock::now();
        };
        p.signal_number = SIGINT;
        if (twice) {
            p.second_signal = SIGTERM;
            p.second_after = std::chrono::milliseconds(100);
        }
        const RunResult r = p.run("");
        const Clock::duration took = Clock::now() - signalled;
        EXPECT_EQ(r.status, 130) << r.err;
        EXPECT_NE(r.err.find("qor: run interrupted (signal 2); nothing was written to the card"), std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("signal 15"), std::string::npos) << r.err;
        if (twice) {
            EXPECT_LT(took, std::chrono::milliseconds(600)) << "the second signal did not end the run";
        } else {
            EXPECT_GT(took, std::chrono::milliseconds(600)) << "the signal did not wait for the transfer";
        }
    }
}
#endif

}  // namespace
