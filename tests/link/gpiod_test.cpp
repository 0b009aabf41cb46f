// The GPIO binding as it is, over the fake of libgpiod whose lines reach the
// simulated card: every command gives what the simulated binding gives for
// the same dialogue, also with faults on the line; the lines are requested
// released and left released; every refusal of the start is one line, with
// status 64 and nothing left requested.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/support/card_run.h"
#include "tests/support/outcome.h"

#ifdef QOR_GPIOD_FAKE_BINARY
namespace {

// The sample card, and other MC_*.DAT files than it, through `binary`.
Outcome run_with(const char* binary, const std::string& answers, const std::string& faults, bool port_log) {
    // These files start out unlike the sample card, so a command that rewrites one and a command
    // that leaves it alone end with different files.
    CardImage other = CardImage::formatted();
    other.set_entry(1, 0x51, 0xFF, 0xFF, "OLD");
    const Start start{
        sample_card().bytes,
        {{"MC_ALL.DAT", other.bytes}, {"MC_BLK.DAT", Bytes(other.bytes.begin(), other.bytes.begin() + T_BLOCK)}}};
    return run_outcome(start, answers, faults, binary, port_log);
}

class GpiodBinding : public ::testing::TestWithParam<const char*> {};

TEST_P(GpiodBinding, EveryCommandGivesWhatTheSimulatedBindingGives) {
    const std::string commands[] = {"9\n",   "1\n3\n\n", "3\n4\n\n", "4\n2\n\n", "7\n3\n\n",
                                    "5\n\n", "6\n\n",    "8\n\n",    "2\n\n"};
    const std::string faults = GetParam();
    // A fault that comes at every frame alike (fail, nak, ack_delay) shows
    // in a block's 64 frames as in the card's 1024: the whole card goes
    // through the lines without faults and with random flips.
    const bool every_frame_alike = !faults.empty() && faults.rfind("flip=", 0) != 0;
    {
        for (const std::string& answers : commands) {
            const bool whole_card = answers[0] == '5' || answers[0] == '6';
            if (whole_card && every_frame_alike) continue;
            const bool short_run = answers[0] == '9';  // a port log of every other command is long
            const Outcome sim = run_with(QOR_BINARY, answers, faults, short_run);
            const Outcome gpio = run_with(QOR_GPIOD_FAKE_BINARY, answers, faults, short_run);
            const std::string what = answers.substr(0, 1) + " with '" + faults + "'";
            EXPECT_EQ(gpio.result.out, sim.result.out) << what;
            EXPECT_EQ(gpio.result.err, sim.result.err) << what;
            EXPECT_EQ(gpio.result.status, sim.result.status) << what;
            EXPECT_TRUE(gpio.card == sim.card) << what;
            EXPECT_TRUE(gpio.files == sim.files) << what;
            EXPECT_TRUE(gpio.trace == sim.trace) << what;
            EXPECT_TRUE(gpio.ports == sim.ports) << what << ": the same port operations";
            if (short_run) {
                EXPECT_GT(gpio.ports.size(), 1000U) << what;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, GpiodBinding,
                         ::testing::Values("", "flip=0.3,seed=5", "fail=2", "nak=1", "ack_delay=3"));

class GpiodStart : public CardRunTest {
protected:
    void SetUp() override {
        CardRunTest::SetUp();
        program.binary = QOR_GPIOD_FAKE_BINARY;
        program.env["QOR_FAKE_GPIO_LOG"] = program.path("gpio.log");
    }
    std::vector<std::string> gpio_log() const { return read_lines(program.path("gpio.log")); }
    // Every request released again, the chip closed if it was opened.
    void expect_nothing_left(const std::string& what) const {
        const std::vector<std::string> log = gpio_log();
        // rfind from position 0 matches only at the start of a line. The words carry a trailing
        // space where an argument follows; "close" stands alone on its line.
        const auto count = [&](const char* word) {
            return std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(word, 0) == 0; });
        };
        // Only the numbers are compared, not which lines were given back: a full run has two
        // requests and two releases, and a run refused before any request passes with 0 and 0.
        EXPECT_EQ(count("request "), count("release ")) << what;
        EXPECT_EQ(count("open "), count("close")) << what;
    }
};

TEST_F(GpiodStart, LinesAreRequestedReleasedAndLeftReleased) {
    put_card(sample_card());
    const RunResult first = run("9\n");
    EXPECT_EQ(first.status, 0);
    // With no wiring set, sel, clk and cmd are 17, 27 and 24, and dat and ack are 23 and 22. The
    // =1 is an output's level: high from the request on and high again at the release, which
    // leaves the card released.
    EXPECT_EQ(gpio_log(), (std::vector<std::string>{"open gpiochip0", "request out 17=1,27=1,24=1 consumer=qor",
                                                    "request in 23,22 consumer=qor pull-up", "release 17=1,27=1,24=1",
                                                    "release 23,22", "close"}));
    // Another wiring, and the chip by number and by path.
    for (const char* chip : {"0", "/dev/gpiochip0"}) {
        // Without this the log could still hold an earlier run's lines, and the fixed positions 1
        // and 4 below would read those.
        std::remove(program.path("gpio.log").c_str());
        program.env["QOR_GPIO_CHIP"] = chip;
        program.env["QOR_GPIO_LINES"] = "sel=5,clk=6,cmd=13,dat=19,ack=26";
        const RunResult r = run("9\n");
        EXPECT_EQ(r.status, 0) << chip;
        EXPECT_EQ(r.out, first.out) << chip;
        // Position 1 is the outputs' request and position 4 the inputs' release, as in the full
        // log above; the numbers follow the order sel, clk, cmd and dat, ack.
        EXPECT_EQ(gpio_log()[1], "request out 5=1,6=1,13=1 consumer=qor");
        EXPECT_EQ(gpio_log()[4], "release 19,26");
    }
}

TEST_F(GpiodStart, AnInterruptedRunLeavesTheCardReleased) {
    // With no card and a high give_up the run is still trying when the signal arrives, and has not
    // ended by itself.
    program.env["QOR_SIM_FAULTS"] = "nocard,give_up=100000";
    program.env["QOR_FAKE_GPIO_LEVELS"] = program.path("levels");
    program.signal_number = SIGINT;
    program.after_bytes = run_head().size() + 1;
    const RunResult r = run("9\n");
    // 128 plus 2, the number of SIGINT: the shell's convention for a program ended by a signal.
    EXPECT_EQ(r.status, 130);
    const std::vector<std::string> levels = read_lines(program.path("levels"));
    // This has to end the test on failure, since levels[0] would be out of bounds on an empty
    // list.
    ASSERT_EQ(levels.size(), 1U);
    EXPECT_EQ(levels[0].substr(0, 5), "17=1,") << "select high";
}

TEST_F(GpiodStart, EveryRefusalIsOneLineAndLeavesNothingRequested) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string err;
    };
    // A setting that names some lines leaves the others at their defaults: sel=22 meets ack's own
    // 22 and is reported for ack, the later of the two. With 54 lines the offsets end at 53, so 54
    // is the first one refused. request=2 fails when the outputs are already held, so that case
    // also shows them given back.
    const Case cases[] = {
        {{{"QOR_GPIO_CHIP", "gpiochip7"}}, "qor: GPIO chip gpiochip7: cannot open it: No such file or directory\n"},
        {{{"QOR_GPIO_LINES", "sel=60"}},
         "qor: GPIO chip gpiochip0, line sel=60: out of range (the chip has 54 lines)\n"},
        {{{"QOR_FAKE_GPIO_USED", "23"}}, "qor: GPIO chip gpiochip0, line dat=23: in use by 'other'\n"},
        {{{"QOR_GPIO_LINES", "sel=17,foo=3"}},
         "qor: QOR_GPIO_LINES=sel=17,foo=3: unknown line 'foo' (the lines are sel, clk, cmd, dat and ack)\n"},
        {{{"QOR_GPIO_LINES", "sel="}}, "qor: QOR_GPIO_LINES=sel=: bad offset '' for 'sel'\n"},
        {{{"QOR_GPIO_LINES", "sel=x1"}}, "qor: QOR_GPIO_LINES=sel=x1: bad offset 'x1' for 'sel'\n"},
        {{{"QOR_GPIO_LINES", "sel"}}, "qor: QOR_GPIO_LINES=sel: bad offset '' for 'sel'\n"},
        {{{"QOR_GPIO_LINES", "sel=22"}}, "qor: GPIO chip gpiochip0, line ack=22: also given for sel\n"},
        {{{"QOR_PORTLOG", "/nonexistent/ports"}}, "qor: QOR_PORTLOG /nonexistent/ports: No such file or directory\n"},
        {{{"QOR_GPIO_LINES", "sel=+5"}}, "qor: QOR_GPIO_LINES=sel=+5: bad offset '+5' for 'sel'\n"},
        {{{"QOR_GPIO_LINES", "sel= 5"}}, "qor: QOR_GPIO_LINES=sel= 5: bad offset ' 5' for 'sel'\n"},
        {{{"QOR_GPIO_LINES", "ack=54"}},
         "qor: GPIO chip gpiochip0, line ack=54: out of range (the chip has 54 lines)\n"},
        {{{"QOR_GPIO_CHIP", "/etc/hostname"}}, "qor: GPIO chip /etc/hostname: a regular file, not a GPIO chip\n"},
        {{{"QOR_GPIO_CHIP", "/dev"}}, "qor: GPIO chip /dev: a directory, not a GPIO chip\n"},
        {{{"QOR_FAKE_GPIO_FAIL", "request=2"}},
         "qor: GPIO chip gpiochip0, line dat=23: cannot request the inputs: Input/output error\n"},
        {{{"QOR_FAKE_GPIO_FAIL", "request=1"}},
         "qor: GPIO chip gpiochip0, line sel=17: cannot request the outputs: Input/output error\n"},
    };
    for (const Case& c : cases) {
        // A copy for each case, so one case's variables are gone in the next.
        Program p = program;
        std::remove(program.path("gpio.log").c_str());
        for (const auto& [key, value] : c.env) p.env[key] = value;
        const RunResult r = p.run(dialogue("9\n"));
        // Each case sets exactly one variable, so the first entry names it in full.
        const std::string what = c.env.begin()->first + "=" + c.env.begin()->second;
        EXPECT_EQ(r.status, 64) << what;
        EXPECT_EQ(r.out, "") << what;
        EXPECT_EQ(r.err, c.err) << what;
        expect_nothing_left(what);
        EXPECT_FALSE(file_exists(program.path("ports"))) << what << ": a refused start creates no file";
    }
}

// A line call that fails during the run ends it with one line naming the
// lines, the word on what was written, and a status of its own; a failed
// read is not taken for "no card".
TEST_F(GpiodStart, AFailedLineCallEndsTheRun) {
    put_card(sample_card());
    struct Case {
        const char* fail;
        const char* answers;
        std::string err;
    };
    // The first call fails during a listing, with nothing written yet; the second fails in a
    // command that writes, after frame 0 has reached the card, and the message has to tell the two
    // apart.
    const Case cases[] = {
        {"get=100", "9\n",
         "qor: GPIO chip gpiochip0, lines dat=23, ack=22: cannot read them: Input/output error\n"
         "qor: the run ended there; nothing was written to the card\n"},
        {"set=3000", "8\n\n",
         "qor: GPIO chip gpiochip0, lines sel=17, clk=27, cmd=24: cannot set them: Input/output error\n"
         "qor: the run ended there; frame 0 of the card holds the new data; the rest is as it was\n"},
    };
    for (const Case& c : cases) {
        // Set in the shared program, not in a copy: both cases use the same variable, so the
        // second replaces the first.
        program.env["QOR_FAKE_GPIO_FAIL"] = c.fail;
        std::remove(program.path("gpio.log").c_str());
        const RunResult r = run(c.answers);
        // 66 sets a failure during the run apart from the 64 of a refused start.
        EXPECT_EQ(r.status, 66) << c.fail;
        EXPECT_EQ(r.err, c.err) << c.fail;
        expect_nothing_left(c.fail);
    }
}

// A kernel before Linux 5.5 sets no bias: the inputs are requested without
// it, and one warning says the lines need pull-ups of their own.
TEST_F(GpiodStart, AKernelWithoutLineBiasWarnsOnceAndWorks) {
    put_card(sample_card());
    const RunResult with_bias = run("9\n");
    program.env["QOR_FAKE_GPIO_NO_BIAS"] = "1";
    std::remove(program.path("gpio.log").c_str());
    const RunResult r = run("9\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, with_bias.out);
    EXPECT_EQ(r.err,
              "qor: GPIO chip gpiochip0, lines dat=23, ack=22: this kernel sets no line bias (Linux 5.5 and later do): "
              "data and acknowledge need pull-ups of about 1 kilohm to 3.3 V\n");
    // Position 2 is the inputs' request, here without the pull-up word that ends it when bias is
    // set.
    EXPECT_EQ(gpio_log()[2], "request in 23,22 consumer=qor");
}

}  // namespace
#endif
