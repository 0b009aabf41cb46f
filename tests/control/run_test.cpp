// The run flow end to end: the built program with a dialogue on standard
// input, compared byte for byte, with its exit status and the port
// operations it made.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tests/support/card_builder.h"
#include "tests/support/program.h"

namespace {

// Runs the built program as a child with scripted answers and checks what comes back: its exact
// output, standard error, exit status and, on links that can record them, the port operations. The
// fixture gives each test a directory with a formatted card image in it. A test then sets
// variables or arguments on the shared Program, calls run with the answers, and reads the files
// left in that directory. Variables stay set from one run to the next within a test, so a test
// that runs the program more than once removes or overwrites what the earlier run left where that
// matters.
class RunTest : public ::testing::Test {
protected:
    // The card is written before the test body, so a run finds an image and prints no notice of
    // having created one; the checks for an empty standard error depend on that.
    void SetUp() override {
        program.dir = make_temp_dir();
        write_file(program.path("card.mcr"), CardImage::formatted().bytes);
    }
    // Reads the log from the path the tests put in QOR_PORTLOG, so it is of use only after a run
    // with that variable set.
    std::string port_log() const {
        const Bytes b = read_file(program.path("ports"));
        return std::string(b.begin(), b.end());
    }
    Program program;
};

TEST_F(RunTest, ExitCommandTouchesOnlyThePortsOfInitAndRelease) {
    SKIP_UNLESS_BIT_LINK("it reads the port log");
    program.env["QOR_PORTLOG"] = program.path("ports");
    const RunResult r = program.run(dialogue("0\n"));
    EXPECT_EQ(r.out, run_head() + RUN_TAIL);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(port_log(), "mask\nsel 07\nwr 80\nsel 0f\nwr 10\nsel 0f\nwr 10\nunmask\n");
}

TEST_F(RunTest, CommandNumbersAboveNineEndWithStatusOne) {
    SKIP_UNLESS_BIT_LINK("it reads the port log");
    for (const char* answer : {"10\n", "-1\n"}) {
        program.env["QOR_PORTLOG"] = program.path("ports");
        // The log is compared whole below, so nothing of the previous answer's run may be left in
        // it.
        std::remove(program.path("ports").c_str());
        const RunResult r = program.run(dialogue(answer));
        EXPECT_EQ(r.out, run_head() + "\n --- Command error ---\n") << answer;
        EXPECT_EQ(r.status, 1);
        // Released before the end; interrupts stay masked on an error end.
        EXPECT_EQ(port_log(), "mask\nsel 07\nwr 80\nsel 0f\nwr 10\nsel 0f\nwr 10\n");
    }
}

TEST_F(RunTest, FourEmptyLinesListTheCardWithTheDefaultTimings) {
    SKIP_UNLESS_BIT_LINK("it reads the port log");
    program.env["QOR_PORTLOG"] = program.path("ports");
    program.env["QOR_SIM_FAULTS"] = "give_up=10";  // each failed attempt logs some 140,000 lines
    const RunResult r = program.run("\n\n\n\n");
    std::string listing = "< Read FAT Block & Print >\n\n";
    for (int n = 1; n <= 15; ++n) {
        // A line takes 12 characters and the terminating zero, for example "01:   -   :" and its
        // newline, so 16 bytes hold it.
        char line[16];
        std::snprintf(line, sizeof line, "%02d:   -   :\n", n);
        listing += line;
    }
    EXPECT_EQ(r.out, run_head() + listing + RUN_TAIL);
    EXPECT_EQ(r.status, 0);
    const std::string log = port_log();
    // The newline is part of the search, so a pause of 160 would not pass for the default of 16.
    EXPECT_NE(log.find("delay 16\n"), std::string::npos);
    std::size_t delays = 0;
    // Searching on from at + 1 counts each match once, and npos ends the loop.
    for (std::size_t at = log.find("delay"); at != std::string::npos; at = log.find("delay", at + 1)) ++delays;
    EXPECT_EQ(delays, 15U) << "a formatted card lists from 15 frames";
}

TEST_F(RunTest, OddAnswersAtTheCommandPrompt) {
    // 265 is 9 in 8 bits; "x" and end of input convert to 0, which exits.
    EXPECT_NE(program.run(dialogue("265\n")).out.find("< Read FAT Block & Print >"), std::string::npos);
    EXPECT_EQ(program.run(dialogue("x\n")).out, run_head() + RUN_TAIL);
    // Input stops after the second answer, so the remaining timing and the command both meet end
    // of input. Only the tail of the output is compared here.
    const RunResult eof = program.run("0\n1\n");
    EXPECT_EQ(eof.status, 0);
    EXPECT_EQ(eof.out.substr(eof.out.size() - RUN_TAIL.size()), RUN_TAIL);
}

TEST_F(RunTest, DeclinedConfirmationStillEndsNormally) {
    // The 8 picks the command and the 0 answers its question with No; an empty line there would
    // mean Yes.
    const RunResult r = program.run(dialogue("8\n0\n"));
    EXPECT_EQ(r.out, run_head() +
                         "< Clear All Blocks >\n\nAre you sure ? (Yes = 1 / No = 0) [Return = Yes] =====>:" + RUN_TAIL);
    EXPECT_EQ(r.status, 0);
}

}  // namespace

TEST_F(RunTest, ArgumentsAreAnsweredOrRefusedBeforeAnythingElse) {
    // With the image gone beforehand, finding one after a run would prove that the program had
    // gone on to open the card.
    std::remove(program.path("card.mcr").c_str());
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out_start;
    };
    const Case cases[] = {
        {{"--help"}, 0, "Usage: qor\n"},
        {{"--version"}, 0, "QOR 1.02 (links: sim"},
        {{"-h"}, 64, ""},
        {{"--help", "--version"}, 64, ""},
        {{"card.mcr"}, 64, ""},
    };
    for (const Case& c : cases) {
        program.args = c.args;
        // The answers would produce a listing if the arguments were ignored, so a run that went
        // too far shows up in the output.
        const RunResult r = program.run(dialogue("9\n"));
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_EQ(r.out.substr(0, c.out_start.size()), c.out_start) << c.args[0];
        if (c.status == 0) {
            EXPECT_EQ(r.err, "") << c.args[0];
        } else {
            // An empty out_start matches any output in the prefix check above, so a refusal needs
            // this check of its own.
            EXPECT_EQ(r.out, "") << c.args[0];
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_NE(r.err.find("qor(1)"), std::string::npos) << r.err;
        }
        EXPECT_FALSE(file_exists(program.path("card.mcr"))) << c.args[0] << ": no card image created";
    }
}

TEST_F(RunTest, TheNoticeOfACreatedImageNamesItsFullPathAndChangesNoOutput) {
    std::remove(program.path("card.mcr").c_str());
    program.env["QOR_CARD"] = "card.mcr";  // a name of its own: the notice gives the full path
    const RunResult r = program.run(dialogue("0\n"));
    EXPECT_EQ(r.out, run_head() + RUN_TAIL);
    char full[4096];
    // The notice gives the path with symbolic links resolved, so the expected text is built from
    // the resolved directory and not from program.dir.
    ASSERT_NE(realpath(program.dir.c_str(), full), nullptr);
    EXPECT_EQ(r.err, "qor: card image " + std::string(full) + "/card.mcr was missing: created a formatted card\n");
}

TEST_F(RunTest, PortLogUnderEitherName) {
    if (!on_sim_link()) GTEST_SKIP() << "QOR_SIM_PORTLOG is the simulated binding's own name";
    program.env["QOR_PORTLOG"] = program.path("ports");
    EXPECT_EQ(program.run(dialogue("0\n")).status, 0);
    EXPECT_EQ(port_log(), "mask\nsel 07\nwr 80\nsel 0f\nwr 10\nsel 0f\nwr 10\nunmask\n");
    program.env["QOR_SIM_PORTLOG"] = program.path("ports");  // the same file: one log
    std::remove(program.path("ports").c_str());
    EXPECT_EQ(program.run(dialogue("0\n")).status, 0);
    EXPECT_EQ(port_log(), "mask\nsel 07\nwr 80\nsel 0f\nwr 10\nsel 0f\nwr 10\nunmask\n");
    // Two names with two different files contradict each other: the run is refused with status 64
    // before it prints anything.
    program.env["QOR_SIM_PORTLOG"] = program.path("other");
    const RunResult both = program.run(dialogue("0\n"));
    EXPECT_EQ(both.status, 64);
    EXPECT_EQ(both.out, "");
    EXPECT_NE(both.err.find("QOR_PORTLOG"), std::string::npos) << both.err;
}

TEST_F(RunTest, GiveUpEndsAFrameThatKeepsFailing) {
    struct Case {
        const char* faults;
        std::string err;
    };
    const Case cases[] = {
        {"fail=1000,give_up=7", "qor: simulated card: gave up on R 1 after 7 failed attempts in a row\n"},
        {"nocard,give_up=3", "qor: simulated card: gave up on R 1 after 3 failed attempts in a row\n"},
    };
    for (const Case& c : cases) {
        program.env["QOR_SIM_TRACE"] = program.path("trace");
        std::remove(program.path("trace").c_str());
        program.env["QOR_SIM_FAULTS"] = c.faults;
        const RunResult r = program.run(dialogue("9\n"));
        EXPECT_EQ(r.status, 65) << c.faults;
        EXPECT_EQ(r.err, c.err) << c.faults;
        EXPECT_EQ(r.out, run_head() + "< Read FAT Block & Print >\n\n") << c.faults;
    }
    // Failures below the limit, and failures that end in a success, go on.
    program.env["QOR_SIM_FAULTS"] = "fail=6,give_up=7";
    EXPECT_EQ(program.run(dialogue("9\n")).status, 0);
    program.env["QOR_SIM_FAULTS"] = "give_up=0";
    EXPECT_EQ(program.run(dialogue("9\n")).status, 64) << "a limit of no attempts is refused";
    program.env["QOR_SIM_FAULTS"] = "kill_after=0";
    EXPECT_EQ(program.run(dialogue("9\n")).status, 64) << "a kill at no frame is refused";
}

#ifdef QOR_SHIM_BINARY
// Allocations made to fail through the test build's seam.
TEST_F(RunTest, NoMemoryForABufferEndsWithStatusTwoAfterARelease) {
    const std::string released = "mask\nsel 07\nwr 80\nsel 0f\nwr 10\nsel 0f\nwr 10\n";  // no unmask
    struct Case {
        const char* variable;
        const char* answers;
        std::string out;
    };
    const Case cases[] = {
        {"QOR_SHIM_FAIL_MALLOC", "", "\x1b[2J\n --- No enough memories ---\n"},  // frame_buffer
        {"QOR_SHIM_FAIL_MALLOC", "", "\x1b[2J\n --- No enough memories ---\n"},  // block_buffer
        {"QOR_SHIM_FAIL_CALLOC", "2\n\n",
         run_head() + "< Write One Soft >\n\n" + "Are you sure ? (Yes = 1 / No = 0) [Return = Yes] =====>:\n" +
             "\n --- No enough memories ---\n"},
    };
    const char* sizes[] = {"128", "8192", "128"};
    for (std::size_t i = 0; i < 3; ++i) {
        Program shim = program;
        shim.binary = QOR_SHIM_BINARY;
        shim.env["QOR_PORTLOG"] = program.path("ports");
        shim.env[cases[i].variable] = sizes[i];
        std::remove(program.path("ports").c_str());
        const RunResult r = shim.run(dialogue(cases[i].answers));
        EXPECT_EQ(r.status, 2) << i;
        EXPECT_EQ(r.out, cases[i].out) << i;
        const std::string log = port_log();
        ASSERT_GE(log.size(), 13U);
        EXPECT_EQ(log.substr(log.size() - 13), "sel 0f\nwr 10\n") << i << ": released last";
        EXPECT_EQ(log.find("unmask"), std::string::npos) << i;
        if (i < 2) {
            EXPECT_EQ(log, released) << i;
        }
    }
}
#endif

// Every port A read is in the port log, and every pause lasts its time.
TEST_F(RunTest, ThePortLogHasEveryReadAndThePausesTheirTime) {
    SKIP_UNLESS_BIT_LINK("it reads the port log");
    program.env["QOR_PORTLOG"] = program.path("ports");
    program.env["QOR_SIM_FAULTS"] = "give_up=10";
    EXPECT_EQ(program.run("\n\n\n9\n").status, 0);
    // Taken before the second run, which still has the same log path in its environment.
    const std::string log = port_log();
    std::size_t reads = 0;
    // The expected total is 15 x 1259 = 18885 reads.
    for (std::size_t at = log.find("rd "); at != std::string::npos; at = log.find("rd ", at + 1)) ++reads;
    EXPECT_EQ(reads, 15U * (1120U + 139U)) << "140 x 8 samples and one acknowledge poll for 139 bytes, 15 frames";

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(program.run("0\n1\n20\n9\n").status, 0);
    // Only a lower bound of 300 ms is checked, since starting the program and reading the frames
    // add time of their own.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(15 * 20))
        << "fifteen frames, each followed by its pause of 20 ms";
}
