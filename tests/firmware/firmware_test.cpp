// The memcarduino link against the Arduino card reader's own firmware, run
// unmodified in the AVR simulator (tests/firmware/reader_sim.cpp) with the
// simulated card on its SPI bus: each verb gives the card, the files and
// the words the simulated card gives through its own link; a board that
// resets when its port opens; no card; a flipped bit and a missed
// acknowledge; settings the firmware can never answer.
//
// Skipped, with what is missing, where the firmware's source, gcc-avr,
// avr-libc, arduino-core-avr or libsimavr-dev are not there; under CI=true
// that fails instead.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>

#include "tests/support/card_run.h"

#ifndef QOR_READER_ELF
#define QOR_READER_ELF ""
#endif
#ifndef QOR_READER_SIM
#define QOR_READER_SIM ""
#endif
#ifndef QOR_READER_MISSING
#define QOR_READER_MISSING ""
#endif

namespace {

// As fast as the simulator goes (some four times real time): the
// firmware's time-outs are in its own time, the host's answers only come
// sooner.
constexpr const char* SPEED = "100";

class FirmwareTest : public CardRunTest {
protected:
    void SetUp() override {
        if (!on_sim_link()) GTEST_SKIP() << "the reader's firmware is tested in the pass on the simulated card";
        const std::string missing = QOR_READER_MISSING;
        if (!missing.empty()) {
            const char* ci = std::getenv("CI");
            if (ci != nullptr && std::string(ci) == "true") FAIL() << "the reader's firmware cannot run: " << missing;
            GTEST_SKIP() << "the reader's firmware cannot run: " << missing;
        }
        CardRunTest::SetUp();
        twin.dir = make_temp_dir();
        twin.binary = QOR_BINARY;
        twin.env["QOR_LINK"] = "sim";
    }
    void TearDown() override { stop_reader(); }

    // The reader on the card `card`, with the harness's `options`.
    void start_reader(const CardImage& card, std::vector<std::string> options = {}, const std::string& faults = "") {
        put_card(card);
        write_file(twin.path("card.mcr"), card.bytes);
        port = program.path("ttyACM0");
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        reader = fork();
        if (reader == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(ready[1], 1);
            close(ready[0]);
            close(ready[1]);
            setenv("QOR_CARD", program.path("card.mcr").c_str(), 1);
            setenv("QOR_SIM_TRACE", program.path("trace").c_str(), 1);
            if (faults.empty()) {
                unsetenv("QOR_SIM_FAULTS");
            } else {
                setenv("QOR_SIM_FAULTS", faults.c_str(), 1);
            }
            std::vector<std::string> args{QOR_READER_SIM, QOR_READER_ELF, port, "--speed", SPEED};
            args.insert(args.end(), options.begin(), options.end());
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(QOR_READER_SIM, argv.data());
            _exit(127);
        }
        close(ready[1]);
        std::string said;
        char c = 0;
        while (said.find("ready\n") == std::string::npos && read(ready[0], &c, 1) == 1) said += c;
        close(ready[0]);
        ASSERT_NE(said.find("ready\n"), std::string::npos) << "the reader did not start: " << said;
    }
    void stop_reader() {
        if (reader <= 0) return;
        kill(reader, SIGTERM);
        int status = 0;
        waitpid(reader, &status, 0);
        reader = 0;
    }
    // A verb through the firmware, and the same verb on the simulated card.
    RunResult via(const std::vector<std::string>& args, const std::string& link_settings = "") {
        Program p = program;
        p.binary = QOR_BINARY;
        p.args = args;
        p.env["QOR_LINK"] = "memcarduino:" + port + link_settings;
        p.env.erase("QOR_SIM_TRACE");
        return p.run("");
    }
    RunResult on_sim(const std::vector<std::string>& args) {
        Program p = twin;
        p.args = args;
        return p.run("");
    }
    // Both, which must end alike and leave the same card and files.
    void both(const std::vector<std::string>& args, const std::vector<std::string>& files = {}) {
        const RunResult a = via(args);
        const RunResult b = on_sim(args);
        EXPECT_EQ(a.status, b.status) << args[0] << ":\n" << a.err << "\n--- on the simulated card:\n" << b.err;
        EXPECT_EQ(a.out, b.out) << args[0];
        EXPECT_EQ(card_bytes(), read_file(twin.path("card.mcr"))) << args[0] << ": the cards differ";
        for (const std::string& f : files) EXPECT_EQ(read_file(program.path(f)), read_file(twin.path(f))) << f;
    }
    // Lines of the card's trace that begin with `start`.
    std::size_t traced(const std::string& start) {
        std::size_t n = 0;
        for (const std::string& line : trace()) n += line.rfind(start, 0) == 0 ? 1U : 0U;
        return n;
    }

    Program twin;  // the same verbs on the simulated card
    pid_t reader = 0;
    std::string port;
};

// A card of three saves with one block of another content: what a restore
// puts back.
CardImage changed_card() {
    CardImage card = sample_card();
    card.fill_block(9, 0x5A);
    card.set_entry(9, 0x51, 1, 0x00, "BISLPS-00003C");
    return card;
}

// Each kind of traffic through the firmware against the same verbs on the
// simulated card, each row on a reader of its own (so that rows run side by
// side): reads of the directory and of the whole card, writes of a save and
// of its directory, and a restore's whole-card read and one block's writes.
// restore --changed and format move what the restore moves (some 10 s of
// the simulator's time each); what they do above the link is tested on the
// simulated card and through every fake.
struct VerbsCase {
    const char* name;
    std::vector<std::vector<std::string>> verbs;
    std::vector<std::string> files;  // what the verbs write, compared too
};

void PrintTo(const VerbsCase& c, std::ostream* os) { *os << c.name; }

class FirmwareVerbs : public FirmwareTest, public ::testing::WithParamInterface<VerbsCase> {};

TEST_P(FirmwareVerbs, GiveTheCardTheSimulatedCardGives) {
    start_reader(sample_card());
    for (Program* p : {&program, &twin}) {
        write_file(p->path("new.mcs"), mcs_save(2, "BESLES-01234NEW", "A NEW ONE"));
        write_file(p->path("other.mcr"), changed_card().bytes);
    }
    for (const std::vector<std::string>& args : GetParam().verbs) both(args, GetParam().files);
}

INSTANTIATE_TEST_SUITE_P(
    Reader, FirmwareVerbs,
    ::testing::Values(
        VerbsCase{"list_and_backup", {{"list"}, {"list", "--json"}, {"backup", "whole.mcr"}}, {"whole.mcr"}},
        VerbsCase{
            "import_and_delete", {{"import", "--yes", "--quiet", "new.mcs"}, {"delete", "--yes", "--quiet", "1"}}, {}},
        VerbsCase{"restore", {{"restore", "--yes", "--quiet", "other.mcr"}}, {}}),
    [](const ::testing::TestParamInfo<VerbsCase>& row) { return std::string(row.param.name); });

// An import of two blocks, not a restore: a restore reads the whole card
// first, 60 times the time, and the firmware sees the same writes.
TEST_F(FirmwareTest, AWriteCutOffIsUndoneWhole) {
    start_reader(sample_card());
    write_file(program.path("new.mcs"), mcs_save(2, "BESLES-01234NEW", "A NEW ONE"));
    Program cut = program;
    cut.binary = QOR_BINARY;
    cut.args = {"import", "--yes", "--quiet", "new.mcs"};
    cut.env["QOR_LINK"] = "memcarduino:" + port;
    kill_after_writes(&cut, program.path("trace"), 10);
    const RunResult killed = cut.run("");
    ASSERT_TRUE(killed.killed) << killed.err;
    ASSERT_NE(card_bytes(), sample_card().bytes) << "the import was cut off before it wrote";
    const RunResult undone = via({"undo", "--yes", "--quiet"});
    EXPECT_EQ(undone.status, 0) << undone.err;
    EXPECT_EQ(card_bytes(), sample_card().bytes);
}

TEST_F(FirmwareTest, ABoardThatResetsWhenItsPortOpensIsWaitedFor) {
    start_reader(sample_card(), {"--reset-on-open", "--boot-ms", "1500"});
    const auto begun = std::chrono::steady_clock::now();
    both({"list"});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    EXPECT_GE(seconds, 1.5) << "the bootloader was not waited out";
}

TEST_F(FirmwareTest, NoCardIsSaidAtOnce) {
    start_reader(sample_card(), {}, "nocard");
    const RunResult r = via({"list"});
    EXPECT_EQ(r.status, 66) << r.err;
    EXPECT_NE(r.err.find("no card in the reader"), std::string::npos) << r.err;
}

// A listing's reads (a whole card's show nothing more, in 60 times the time).
TEST_F(FirmwareTest, FlippedBitsCostARetryEachAndAMissedAcknowledgeNone) {
    start_reader(sample_card(), {"--flip", "3,7,12", "--drop-ack", "500"});
    Program counted = twin;
    counted.env["QOR_SIM_TRACE"] = twin.path("trace");
    counted.args = {"list"};
    const RunResult plain = counted.run("");
    std::size_t reads = 0;
    for (const std::string& line : read_lines(twin.path("trace"))) reads += line.rfind("R ", 0) == 0 ? 1U : 0U;
    ASSERT_GT(reads, 12U);
    const RunResult r = via({"list"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(traced("R "), reads + 3U) << "one read again for each flipped bit, none for the missed acknowledge";
}

TEST_F(FirmwareTest, SettingsTheFirmwareCannotAnswerAreRefusedWithTheReason) {
    start_reader(sample_card());
    const RunResult slow = via({"list"}, ",baud=38400,idwait=500");  // not the 4 s a board that resets may need
    EXPECT_EQ(slow.status, 64) << slow.err;
    EXPECT_NE(slow.err.find("115200"), std::string::npos) << slow.err;
    const RunResult short_wait = via({"list"}, ",timeout=12");
    EXPECT_EQ(short_wait.status, 64) << short_wait.err;
    EXPECT_NE(short_wait.err.find("timeout=12"), std::string::npos) << short_wait.err;
    const RunResult warned = via({"list"}, ",timeout=60");
    EXPECT_EQ(warned.status, 0) << warned.err;
    EXPECT_NE(warned.err.find("no card"), std::string::npos) << "no warning that no card may go unseen: " << warned.err;
}

}  // namespace
