// Each serial adaptor's back end over a fake of its firmware (a pseudo-
// terminal pair, or a loopback socket for PS1CardLink's bridge) in front of
// the simulated card: the same card and console as on the simulated card's
// own link, and every answer of each protocol: bad checksum, bad sector,
// no card, a write with no answer, an unknown command, a wrong or missing
// id, the DexDrive's "same data" and "not initialised", PS1CardLink's slot
// and its own checksum refusal, a port that closes mid-card; and verified
// writes over a fake that stores a different byte once.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>

#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include <algorithm>
#include <map>

#include "tests/support/card_run.h"

namespace {

class AdaptorTest : public CardRunTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        CardRunTest::SetUp();
        program.binary = QOR_ADAPTOR_FAKE_BINARY;
        program.env["QOR_LINK"] = GetParam();
    }
    // The same command on the simulated card's own link.
    RunResult on_sim(const CardImage& card, const std::string& answers, Bytes* image) {
        Program sim = program;
        sim.binary = QOR_BINARY;
        sim.dir = make_temp_dir();
        sim.env.erase("QOR_LINK");
        sim.env.erase("QOR_FAKE_ADAPTOR");
        sim.env["QOR_SIM_TRACE"] = sim.path("trace");
        write_file(sim.path("card.mcr"), card.bytes);
        const RunResult r = sim.run(dialogue(answers));
        *image = read_file(sim.path("card.mcr"));
        return r;
    }
};

TEST_P(AdaptorTest, EveryCommandGivesWhatTheSimulatedCardGives) {
    const CardImage card = sample_card();
    for (const char* answers : {"9\n", "1\n3\n\n", "7\n9\n\n", "5\n\n", "8\n\n"}) {
        for (const char* faults : {"", "fail=2", "nak=1", "flip=0.2,seed=3"}) {
            // A fault that comes at every frame alike (fail, nak) shows in a
            // save's frames as in the card's 1024: the whole card goes
            // without faults and with random flips.
            const bool whole_card = answers[0] == '5' || answers[0] == '8';
            const std::string f = faults;
            if (whole_card && (f.rfind("fail=", 0) == 0 || f.rfind("nak=", 0) == 0)) continue;
            put_card(card);
            std::remove(program.path("MC_ALL.DAT").c_str());
            std::remove(program.path("MC_ONE.DAT").c_str());
            program.env["QOR_SIM_FAULTS"] = faults;
            const RunResult r = run(answers);
            Bytes image;
            const RunResult expected = on_sim(card, answers, &image);
            const std::string what = std::string(GetParam()) + " " + answers + " " + faults;
            EXPECT_EQ(r.status, expected.status) << what << r.err;
            EXPECT_EQ(r.out, expected.out) << what;
            EXPECT_EQ(card_bytes(), image) << what;
        }
    }
}

TEST_P(AdaptorTest, NoCardIsRepeatedUntilGivenUp) {
    program.env["QOR_SIM_FAULTS"] = "nocard,give_up=5";
    const RunResult r = run("9\n");
    EXPECT_EQ(r.status, 65) << r.err;
    EXPECT_NE(r.err.find("gave up"), std::string::npos) << r.err;
    // A verb names it as the bit link does, whatever the adaptor's way of
    // saying it (all bytes 0xFF, or the DexDrive's own answer).
    program.env["QOR_SIM_FAULTS"] = "nocard,give_up=50";
    Program verb = program;
    verb.args = {"list", "--tries", "3"};
    const RunResult listed = verb.run("");
    EXPECT_NE(listed.err.find("after 3 attempts in a row (3 no card;"), std::string::npos) << listed.err;
    // At its defaults a verb says it at the first frame, with the link's status.
    verb.args = {"list"};
    const RunResult empty = verb.run("");
    EXPECT_EQ(empty.status, 66) << empty.err;
    EXPECT_NE(empty.err.find("qor: no card in the reader (frame 1: 5 attempts in a row"), std::string::npos)
        << empty.err;
}

// A bridge that closes its connection is connected to again (and one
// that takes none again has gone away); a port that closes has gone away.
TEST_P(AdaptorTest, APortThatClosesMidCardEndsTheRunWithWhatWasWritten) {
    program.env["QOR_FAKE_ADAPTOR"] = "close_after=70";
    const RunResult r = run("8\n\n");
    if (std::string(GetParam()) == "ps1cardlink:tcp") {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(card_bytes(), CardImage::formatted().bytes);
        program.env["QOR_FAKE_ADAPTOR"] = "close_after=70,bridge_down";
        put_card(sample_card());
        const RunResult down = run("8\n\n");
        EXPECT_EQ(down.status, 66) << down.err;
        EXPECT_NE(down.err.find("the adaptor went away (the bridge closed the connection)"), std::string::npos)
            << down.err;
        EXPECT_NE(down.err.find("qor: the run ended there; frames 0 to 6"), std::string::npos) << down.err;
        return;
    }
    EXPECT_EQ(r.status, 66) << r.err;
    const std::string name = std::string(GetParam()).substr(0, std::string(GetParam()).find_first_of(":,"));
    EXPECT_NE(r.err.find("qor: " + name + " "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("went away"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("qor: the run ended there; frames 0 to 6"), std::string::npos) << r.err;
}

// A frame stored with one byte wrong, its first data byte or its last.
TEST_P(AdaptorTest, VerifiedWritesCatchAFrameStoredWrong) {
    const CardImage card = sample_card();
    write_file(program.path("MC_ALL.DAT"), card.bytes);
    for (const char* fake : {"store_wrong=3", "store_wrong=3,wrong_byte=0", "store_wrong=3,wrong_byte=127"}) {
        program.env.erase("QOR_VERIFY");
        put_card(CardImage::formatted());
        program.env["QOR_FAKE_ADAPTOR"] = fake;
        EXPECT_EQ(run("6\n\n").status, 0);
        EXPECT_NE(card_bytes(), card.bytes) << fake << ": unverified, the frame stored wrong stays";
        const std::size_t unverified = writes().size();
        put_card(CardImage::formatted());
        program.env["QOR_VERIFY"] = "1";
        EXPECT_EQ(run("6\n\n").status, 0);
        EXPECT_EQ(card_bytes(), card.bytes) << fake << ": verified, the write is repeated";
        EXPECT_EQ(writes().size(), unverified + 1) << fake << ": one write more, the frame stored wrong";
    }
}

INSTANTIATE_TEST_SUITE_P(Adaptors, AdaptorTest,
                         ::testing::Values("memcarduino", "ps1cardlink", "ps1cardlink:tcp", "dexdrive"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             std::string n = param.param;
                             std::replace(n.begin(), n.end(), ':', '_');
                             return n;
                         });

// The start: each refusal is one line naming the port and why, with status
// 64 and nothing on standard output.
class AdaptorStart : public CardRunTest {
protected:
    void SetUp() override {
        CardRunTest::SetUp();
        program.binary = QOR_ADAPTOR_FAKE_BINARY;
        program.env["QOR_FAKE_KEEP_START"] = "1";
    }
};

// A bridge connected to again is told the slot again: the card in the
// second slot is read whole across the drop.
TEST_F(AdaptorStart, ABridgeThatDropsIsToldTheSlotAgain) {
    put_card(sample_card());
    program.env["QOR_LINK"] = "ps1cardlink:tcp,slot=2";
    program.env["QOR_FAKE_ADAPTOR"] = "card_in_slot=2,close_after=70";
    Program verb = program;
    verb.args = {"backup", "back.mcr", "--tries", "20"};
    const RunResult r = verb.run("");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(program.path("back.mcr")), sample_card().bytes);
}

// A DexDrive answer whose head is spoilt is one failed attempt: found
// again in step, the card read whole with one read more.
TEST_F(AdaptorStart, ASpoiltDexDriveHeadIsOneAttemptMore) {
    put_card(sample_card());
    program.env["QOR_LINK"] = "dexdrive";
    program.env["QOR_FAKE_ADAPTOR"] = "head=30";
    Program verb = program;
    verb.args = {"backup", "back.mcr"};
    const RunResult r = verb.run("");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(program.path("back.mcr")), sample_card().bytes);
    EXPECT_EQ(trace().size(), 1025U);
}

// A DexDrive whose STATUS reports a card: its status byte is taken with it,
// so the first frame goes at its first attempt and every frame as on the
// simulated card; with no card in it the start says so.
TEST_F(AdaptorStart, ADexDriveThatReportsACardIsReadFromItsFirstAttempt) {
    put_card(sample_card());
    Program sim = program;
    sim.binary = QOR_BINARY;
    sim.env["QOR_LINK"] = "sim";
    sim.args = {"list"};
    const RunResult plain = sim.run("");
    const std::vector<std::string> attempts = trace();
    ASSERT_FALSE(attempts.empty());
    Program verb = program;
    verb.env["QOR_LINK"] = "dexdrive";
    verb.args = {"list"};
    std::remove(program.path("trace").c_str());
    RunResult r = verb.run("");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(r.err.find("no card in it yet"), std::string::npos) << r.err;
    EXPECT_EQ(trace(), attempts);
    verb.env["QOR_SIM_FAULTS"] = "nocard";
    r = verb.run("");
    EXPECT_NE(r.err.find("DexDrive PSX, firmware 1, no card in it yet"), std::string::npos) << r.err;
}

// A write whose answer is slow may have been stored: a signal while the
// host waits for it says so of that frame.
TEST_F(AdaptorStart, AWriteInterruptedWhileItsAnswerIsSlowMayHoldNewData) {
    write_file(program.path("src.mcr"), sample_card().bytes);
    program.env["QOR_LINK"] = "memcarduino";
    // The 7th command: the capacity check's two reads, then the fifth write.
    program.env["QOR_FAKE_ADAPTOR"] = "late=7,late_ms=3000";
    Program verb = program;
    verb.args = {"restore", "src.mcr", "--yes", "--no-journal", "--no-verify"};
    verb.meanwhile = [] { std::this_thread::sleep_for(std::chrono::milliseconds(600)); };
    verb.signal_number = SIGINT;
    const RunResult r = verb.run("");
    EXPECT_NE(r.err.find("frames 0 to 3 of the card hold the new data; frame 4 may too; the rest is as it was"),
              std::string::npos)
        << r.err;
}

// A port the user may not open names the group that may: run as a user
// other than root, on a pseudo-terminal only its owner and group may open.
TEST_F(AdaptorStart, ADeniedPortNamesTheGroupToJoin) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user (nobody)";
    int master = -1;
    int slave = -1;
    char path[256];
    ASSERT_EQ(openpty(&master, &slave, path, nullptr, nullptr), 0);
    struct stat info {};
    ASSERT_EQ(stat(path, &info), 0);
    ASSERT_EQ(chmod(path, 0660), 0);
    const group* owner = getgrgid(info.st_gid);
    ASSERT_NE(owner, nullptr);
    const std::string err_file = program.path("err");
    // The build tree may lie under a folder that nobody cannot enter: the
    // program runs from a copy in a folder everyone can.
    char folder[] = "/tmp/qor-nobody-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string binary = std::string(folder) + "/qor";
    std::error_code copied;
    std::filesystem::copy_file(QOR_BINARY, binary, copied);
    ASSERT_FALSE(copied) << copied.message();
    ASSERT_EQ(chmod(folder, 0755), 0);
    ASSERT_EQ(chmod(binary.c_str(), 0755), 0);
    const pid_t child = fork();
    if (child == 0) {
        const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        dup2(err, STDERR_FILENO);
        const std::string link = std::string("memcarduino:") + path;
        if (chdir("/") != 0 || setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(125);
        execl(binary.c_str(), binary.c_str(), "list", "--link", link.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::filesystem::remove_all(folder);
    close(master);
    close(slave);
    const Bytes err = read_file(err_file);
    const std::string said(err.begin(), err.end());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 64) << said;
    EXPECT_NE(said.find(std::string("Permission denied (join the group ") + owner->gr_name + ": sudo usermod -aG " +
                        owner->gr_name + " $USER, then log in again)"),
              std::string::npos)
        << said;
}

TEST_F(AdaptorStart, RefusalsAndWhatTheStartSays) {
    struct Case {
        const char* link;
        const char* fake;
        int status;
        std::string err_has;
    };
    const Case cases[] = {
        // A board that never answers its id is asked once here (0.25 s), not for the default 4 s.
        {"memcarduino,idwait=250", "wrong_id", 64, "answers 'ABCDEF' to the id command, not MCDINO: another device"},
        {"memcarduino,idwait=250", "no_id", 64, "no answer to the id command: no memcarduino there"},
        {"memcarduino", "old", 64, "its firmware is too old: it does not tell its version"},
        {"ps1cardlink,idwait=250", "wrong_id", 64, "not PS1CLNK"},
        {"memcarduino", "reset=3", 0, "MCDINO 0.9; WAIT and ACK do not apply (the adaptor clocks the card)"},
        {"ps1cardlink,slot=2", "card_in_slot=2", 0, "PS1CLNK 1.1, slot 2; WAIT and ACK do not apply"},
        {"dexdrive", "", 0, "DexDrive PSX, firmware 1; WAIT and ACK do not apply (the drive clocks the card)"},
        {"memcarduino,baud=9600", "", 64, "unknown setting 'baud=9600'"},
        {"memcarduino,idwait=250", "id_unknown", 64, "its firmware does not know the id command (0xE0)"},
        {"dexdrive", "model=PS2", 64, "does not answer INIT as a PSX DexDrive"},
    };
    for (const Case& c : cases) {
        program.env["QOR_LINK"] = c.link;
        program.env["QOR_FAKE_ADAPTOR"] = c.fake;
        const RunResult r = run("9\n");
        EXPECT_EQ(r.status, c.status) << c.link << " " << c.fake << ": " << r.err;
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << c.link << " " << c.fake << ": " << r.err;
        if (c.status == 64) {
            EXPECT_EQ(r.out, "") << c.link;
        }
    }
    // No port there, and no adaptor on a port.
    Program direct = program;
    direct.binary = QOR_BINARY;
    direct.env["QOR_LINK"] = "memcarduino:/nonexistent/ttyACM9";
    RunResult r = direct.run(dialogue("9\n"));
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.err, "qor: memcarduino /nonexistent/ttyACM9: No such file or directory\n");
    direct.env["QOR_LINK"] = "memcarduino:/etc/hostname";
    r = direct.run(dialogue("9\n"));
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.err, "qor: memcarduino /etc/hostname: not a serial port\n");
    direct.env["QOR_LINK"] = "floppy";
    r = direct.run(dialogue("9\n"));
    EXPECT_EQ(r.status, 64);
    EXPECT_NE(r.err.find("qor: QOR_LINK=floppy: no such link (this qor has sim"), std::string::npos) << r.err;
}

// A write whose data comes too slowly gets no answer: that attempt fails
// and is repeated; PS1CardLink refuses a write whose checksum came spoilt
// without touching the card; a card in the other slot is no card.
TEST_F(AdaptorStart, UnansweredAndRefusedWritesAreRepeated) {
    CardImage card = sample_card();
    write_file(program.path("MC_BLK.DAT"), Bytes(card.block(3), card.block(3) + T_BLOCK));
    for (const char* link : {"memcarduino", "ps1cardlink"}) {
        for (const char* fake : {"slow_write=2", "noise=5"}) {
            put_card(CardImage::formatted());
            program.env["QOR_LINK"] = link;
            program.env["QOR_FAKE_ADAPTOR"] = fake;
            const RunResult r = run("4\n3\n\n");
            EXPECT_EQ(r.status, 0) << link << " " << fake << r.err;
            EXPECT_TRUE(std::equal(card.block(3), card.block(3) + T_BLOCK,
                                   read_file(program.path("card.mcr")).begin() + 3 * T_BLOCK))
                << link << " " << fake;
            const bool refused_by_firmware = std::string(link) == "ps1cardlink" && std::string(fake) == "noise=5";
            const bool unanswered = std::string(fake) == "slow_write=2";
            // The card saw one write more where the noise reached it (the
            // reader passes it on, the card refuses it); none more where
            // the firmware refused or never answered.
            EXPECT_EQ(writes().size(), refused_by_firmware || unanswered ? 64U : 65U) << link << " " << fake;
        }
    }
    program.env["QOR_LINK"] = "ps1cardlink";
    program.env["QOR_FAKE_ADAPTOR"] = "card_in_slot=2";
    program.env["QOR_SIM_FAULTS"] = "give_up=5";
    EXPECT_EQ(run("9\n").status, 65) << "no card in slot 1: nothing reaches the card";
}

// The DexDrive answers "same data" for a frame that holds it already, and
// a drive that forgets its INIT answers "not initialised" until it is
// initialised again.
TEST_F(AdaptorStart, DexDriveSameDataAndNotInitialised) {
    const CardImage card = sample_card();
    put_card(card);
    write_file(program.path("MC_ALL.DAT"), card.bytes);
    program.env["QOR_LINK"] = "dexdrive";
    RunResult r = run("6\n\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(card_bytes(), card.bytes);
    EXPECT_TRUE(writes().empty()) << "every frame held its data: the drive wrote none";
    program.env["QOR_FAKE_ADAPTOR"] = "forget=40";
    put_card(CardImage::formatted());
    r = run("6\n\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(card_bytes(), card.bytes);
    // One that forgets it before every write never writes: each attempt is
    // refused, and the verb ends after its tries saying nothing was written.
    program.env["QOR_FAKE_ADAPTOR"] = "forget_writes";
    put_card(CardImage::formatted());
    Program verb = program;
    verb.args = {"restore", "--yes", "--no-journal", "--tries", "3", "MC_ALL.DAT"};
    r = verb.run("");
    EXPECT_EQ(r.status, 67) << r.err;
    EXPECT_NE(r.err.find("not written after 3 attempts in a row (3 refused by the card"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was written to the card"), std::string::npos) << r.err;
    EXPECT_EQ(card_bytes(), CardImage::formatted().bytes);
}

}  // namespace

namespace {

// The start's refusals of a link that names its port wrong, each before
// any connection or card traffic.
TEST(AdaptorLinks, ALinkThatNamesItsPortWrongIsRefusedByName) {
    struct Case {
        const char* link;
        const char* err_has;
    };
    const Case cases[] = {
        {"ps1cardlink:tcp:127.0.0.1:", "a TCP bridge is tcp:HOST:PORT"},
        {"memcarduino:", "needs its port: QOR_LINK=memcarduino:/dev/ttyACM0"},
        {"memcarduino:/dev/null,slot=2", "unknown setting 'slot=2'"},
        // The host is all before the last colon: "::1" is tried, and nobody answers.
        {"ps1cardlink:tcp:::1:1", "cannot connect: "},
    };
    for (const Case& c : cases) {
        Program p;
        p.binary = QOR_BINARY;
        p.dir = make_temp_dir();
        p.args = {"list", "--link", c.link};
        const RunResult r = p.run("");
        EXPECT_EQ(r.status, 64) << c.link << ": " << r.err;
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << c.link << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.link;
    }
}

// The port's mode while a run holds it: raw, the speed asked for both ways,
// and no hardware flow control even where the port had it.
TEST(AdaptorLinks, TheStartSetsThePortsModeItself) {
    int master = -1;
    int slave = -1;
    char path[256];
    ASSERT_EQ(openpty(&master, &slave, path, nullptr, nullptr), 0);
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    before.c_cflag |= CRTSCTS;
    before.c_lflag |= ICANON | ECHO;
    cfsetispeed(&before, B9600);
    cfsetospeed(&before, B9600);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &before), 0);
    const pid_t run = fork();
    if (run == 0) {
        const std::string link = std::string("memcarduino:") + path + ",baud=38400";
        execl(QOR_BINARY, QOR_BINARY, "list", "--link", link.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    usleep(400000);  // it waits for the board's id, holding the port
    termios now{};
    ASSERT_EQ(tcgetattr(slave, &now), 0);
    kill(run, SIGKILL);
    waitpid(run, nullptr, 0);
    EXPECT_EQ(cfgetispeed(&now), static_cast<speed_t>(B38400));
    EXPECT_EQ(cfgetospeed(&now), static_cast<speed_t>(B38400));
    EXPECT_EQ(now.c_cflag & CRTSCTS, 0U) << "no hardware flow control";
    EXPECT_EQ(now.c_lflag & (ICANON | ECHO), 0U) << "raw";
    EXPECT_EQ(now.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    close(master);
    close(slave);
}

}  // namespace
