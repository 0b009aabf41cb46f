// The PS3 adaptor's back end over its link-time fake of libusb, whose
// transfers reach the simulated card: the start's refusals and what it
// says, every kind of failed transaction (a refusal, a short answer, a
// time-out), FLAG's write-error bit, the disputed zero-checksum writes
// both ways, and an adaptor unplugged mid-card.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#include "tests/support/card_run.h"

#ifdef QOR_PS3_FAKE_BINARY
namespace {

class Ps3Test : public CardRunTest {
protected:
    void SetUp() override {
        CardRunTest::SetUp();
        program.binary = QOR_PS3_FAKE_BINARY;
        program.env["QOR_FAKE_KEEP_START"] = "1";
    }
};

TEST_F(Ps3Test, TheStartRefusesOrSaysWhatItFound) {
    struct Case {
        const char* usb;
        const char* link;
        int status;
        std::string err_has;
    };
    const Case cases[] = {
        {"none", "ps3", 64, "qor: ps3: no PS3 memory card adaptor (054c:02ea) is plugged in\n"},
        {"two", "ps3", 64, "more than one PS3 memory card adaptor: name one, ps3:BUS.DEVICE"},
        {"two", "ps3:1.6", 0,
         "qor: ps3 (USB bus 1, device 6): PS3 memory card adaptor; the card answers Get ID as an official card does"},
        {"", "ps3:2.9", 64, "qor: ps3: no PS3 memory card adaptor at 2.9\n"},
        {"access", "ps3", 64, "no permission to use it: install udev/60-qor.rules"},
        {"type=0", "ps3", 66, "qor: ps3 (USB bus 1, device 5): no card in the reader\n"},
        {"type=2,ps2card", "ps3", 64,
         "qor: ps3 (USB bus 1, device 5): a PlayStation 2 card: QOR reads PlayStation cards\n"},
        {"type=2,ps2id", "ps3", 64,
         "qor: ps3 (USB bus 1, device 5): a PlayStation 2 card: QOR reads PlayStation cards\n"},
        {"type=2", "ps3", 0,
         "a clone adaptor (it calls every card a PS2 card), the card answers as a PlayStation card"},
        {"third_party", "ps3", 0, "the card does not answer Get ID as an official card does"},
        {"driver", "ps3", 0, "PS3 memory card adaptor; the card answers Get ID"},
    };
    for (const Case& c : cases) {
        program.env["QOR_FAKE_USB"] = c.usb;
        program.env["QOR_LINK"] = c.link;
        const RunResult r = run("9\n");
        EXPECT_EQ(r.status, c.status) << c.usb << " " << c.link << ": " << r.err;
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << c.usb << " " << c.link << ": " << r.err;
        if (c.status == 64) {
            EXPECT_EQ(r.out, "") << c.usb;
        }
    }
}

// A card taken out of the adaptor answers 0xFF to every byte: a verb says
// so at the first frame.
TEST_F(Ps3Test, ACardTakenOutIsSaidAtTheFirstFrame) {
    program.env["QOR_SIM_FAULTS"] = "nocard,give_up=50";
    Program verb = program;
    verb.args = {"list"};
    const RunResult r = verb.run("");
    EXPECT_EQ(r.status, 66) << r.err;
    EXPECT_NE(r.err.find("qor: no card in the reader (frame 1: 5 attempts in a row"), std::string::npos) << r.err;
}

// Each failed transaction is an attempt that failed: repeated, and the card
// ends as the simulated card's own link leaves it; an answer doubled, late
// or left by an earlier run never passes for another command's.
TEST_F(Ps3Test, FailedTransactionsAreRepeated) {
    CardImage card = sample_card();
    write_file(program.path("MC_ALL.DAT"), card.bytes);
    // A block's 64 writes hold each fault as the card's 1024 do; the 1000th
    // write's spoilt flash is the whole card's.
    write_file(program.path("MC_BLK.DAT"), Bytes(card.block(3), card.block(3) + T_BLOCK));
    CardImage one_block = CardImage::formatted();
    std::copy(card.block(3), card.block(3) + T_BLOCK, one_block.block(3));
    for (const char* usb : {"refuse=7", "short=9", "timeout=11", "flag_error=5", "zero_stores", "flag_error=1000",
                            "dup=9", "late=11", "stale"}) {
        const bool whole = std::string(usb) == "flag_error=1000";
        put_card(CardImage::formatted());
        program.env["QOR_FAKE_USB"] = usb;
        const RunResult r = run(whole ? "6\n\n" : "4\n3\n\n");
        EXPECT_EQ(r.status, 0) << usb << ": " << r.err;
        EXPECT_EQ(card_bytes(), whole ? card.bytes : one_block.bytes) << usb;
    }
    // The write the flash spoilt was written again: one write more.
    program.env["QOR_FAKE_USB"] = "flag_error=5";
    put_card(CardImage::formatted());
    EXPECT_EQ(run("4\n3\n\n").status, 0);
    EXPECT_EQ(writes().size(), 65U);
    // A backup through a doubled and a late answer reads every frame right.
    put_card(card);
    for (const char* usb : {"dup=40", "late=41"}) {
        program.env["QOR_FAKE_USB"] = usb;
        std::remove(program.path("back.mcr").c_str());
        Program verb = program;
        verb.args = {"backup", "back.mcr"};
        const RunResult r = verb.run("");
        EXPECT_EQ(r.status, 0) << usb << ": " << r.err;
        EXPECT_EQ(read_file(program.path("back.mcr")), card.bytes) << usb;
    }
}

// An answer the adaptor or the card spoils in a way its checksum does not
// show costs exactly one attempt more: the header's length, the end byte,
// a transfer ended with nothing.
TEST_F(Ps3Test, AnAnswerSpoiltBesideItsChecksumIsOneAttemptMore) {
    const CardImage card = sample_card();
    put_card(card);
    for (const char* usb : {"length=40", "end=41", "zlp=42"}) {
        program.env["QOR_FAKE_USB"] = usb;
        std::remove(program.path("back.mcr").c_str());
        std::remove(program.path("trace").c_str());
        Program verb = program;
        verb.args = {"backup", "back.mcr"};
        const RunResult r = verb.run("");
        EXPECT_EQ(r.status, 0) << usb << ": " << r.err;
        EXPECT_EQ(read_file(program.path("back.mcr")), card.bytes) << usb;
        std::size_t frame_commands = 0;  // the start's Get ID is the card's too
        for (const std::string& line : trace()) frame_commands += line[0] == 'R' || line[0] == 'W' ? 1U : 0U;
        EXPECT_EQ(frame_commands, 1025U) << usb << ": the spoilt answer taken, or more than one attempt lost";
    }
}

// A stale answer before the right one is never taken for it, nor is its
// FLAG: one for frame F + 256 (the same low address byte, its checksum
// right) costs one read more and gives frame F its own bytes; one with the
// write-error bit after a write costs one read more and no write; and the
// adaptor's refusal is taken at once, with no wait for more of an answer.
TEST_F(Ps3Test, AnAnswerToAnotherCommandIsNeverTakenNorItsFlag) {
    const CardImage card = sample_card();
    const auto frame_commands = [&] {
        std::size_t reads = 0;
        std::size_t writes = 0;
        for (const std::string& line : trace()) {
            reads += line[0] == 'R' ? 1U : 0U;
            writes += line[0] == 'W' ? 1U : 0U;
        }
        return std::pair<std::size_t, std::size_t>{reads, writes};
    };
    const auto verb = [&](const char* usb, const std::vector<std::string>& args) {
        std::remove(program.path("trace").c_str());
        std::remove(program.path("usb.log").c_str());
        program.env["QOR_FAKE_USB_LOG"] = program.path("usb.log");
        program.env["QOR_FAKE_USB"] = usb;
        Program p = program;
        p.args = args;
        const RunResult r = p.run("");
        EXPECT_EQ(r.status, 0) << usb << ": " << r.err;
        const std::vector<std::string> log = read_lines(program.path("usb.log"));
        EXPECT_EQ(std::count(log.begin(), log.end(), "waited out"), 0) << usb;
    };
    put_card(card);
    for (const char* usb : {"stale_far=41", "refuse=41"}) {
        std::remove(program.path("back.mcr").c_str());
        verb(usb, {"backup", "back.mcr"});
        EXPECT_EQ(read_file(program.path("back.mcr")), card.bytes) << usb;
        EXPECT_EQ(frame_commands().first, std::string(usb).rfind("refuse", 0) == 0 ? 1024U : 1025U) << usb;
    }
    // The restore's first read-back after a write: its pass-through's number
    // (the card's trace has a line for each, the start's Get ID too).
    write_file(program.path("want.mcr"), card.bytes);
    const std::vector<std::string> restore = {"restore", "--yes", "--no-journal", "want.mcr"};
    put_card(CardImage::formatted());
    verb("", restore);
    const std::vector<std::string> lines = read_lines(program.path("trace"));
    const auto first_write = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l[0] == 'W'; });
    ASSERT_NE(first_write, lines.end());
    const auto read_back = std::to_string(first_write - lines.begin() + 2);
    const auto [reads, writes] = frame_commands();
    put_card(CardImage::formatted());
    verb(("stale_flag=" + read_back).c_str(), restore);
    EXPECT_EQ(card_bytes(), card.bytes);
    EXPECT_EQ(frame_commands(), std::make_pair(reads + 1, writes)) << "reads and writes, stale_flag=" << read_back;
}

// FLAG's write-error bit, set on every command until a write ends 0x47:
// the spoilt frame is written again once, and no good one is taken for it.
TEST_F(Ps3Test, AStickyWriteErrorBitCostsOneWriteMore) {
    const CardImage card = sample_card();
    write_file(program.path("MC_ALL.DAT"), card.bytes);
    for (const char* usb : {"flag_error=5,flag_sticky", "flag_error=1024,flag_sticky", "flag_error=5,flag_refuse",
                            "flag_error=700,flag_sticky,flag_refuse"}) {
        put_card(CardImage::formatted());
        std::remove(program.path("trace").c_str());
        std::remove(program.path("usb.log").c_str());
        program.env["QOR_FAKE_USB_LOG"] = program.path("usb.log");
        program.env["QOR_FAKE_USB"] = usb;
        Program verb = program;
        verb.args = {"restore", "MC_ALL.DAT", "--yes", "--no-journal"};
        const RunResult r = verb.run("");
        EXPECT_EQ(r.status, 0) << usb << ": " << r.err;
        EXPECT_EQ(card_bytes(), card.bytes) << usb;
        EXPECT_EQ(writes().size(), 1025U) << usb;
        const std::vector<std::string> log = read_lines(program.path("usb.log"));
        EXPECT_EQ(std::count(log.begin(), log.end(), "refused a write"),
                  std::string(usb).find("flag_refuse") != std::string::npos ? 1 : 0)
            << usb;
    }
}

// libusb is let go once at every end: the interface, the kernel driver
// given back, the handle, the library.
TEST_F(Ps3Test, EveryEndReleasesTheAdaptorOnce) {
    const std::string log = program.path("usb.log");
    program.env["QOR_FAKE_USB_LOG"] = log;
    program.env["QOR_FAKE_USB"] = "driver,latency_us=200";
    put_card(sample_card());
    const std::vector<std::string> all = {"release_interface", "attach_kernel_driver", "close", "exit"};
    struct End {
        const char* what;
        std::vector<std::string> args;
        int signal_number;
    };
    const std::vector<End> ends = {
        {"a normal end", {"list"}, 0},
        {"an error", {"export", "5", "x.mcs"}, 0},  // no save at block 5
        {"a signal", {"backup", "back.mcr"}, SIGINT},
    };
    for (const End& e : ends) {
        std::remove(log.c_str());
        Program verb = program;
        verb.args = e.args;
        if (e.signal_number != 0) {
            verb.meanwhile = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
            verb.signal_number = e.signal_number;
        }
        const RunResult r = verb.run("");
        EXPECT_EQ(read_lines(log), all) << e.what << ": " << r.err;
    }
}

TEST_F(Ps3Test, AnAdaptorUnpluggedMidCardEndsTheRun) {
    program.env["QOR_FAKE_USB"] = "unplug=80";
    const RunResult r = run("8\n\n");
    EXPECT_EQ(r.status, 66) << r.err;
    EXPECT_NE(
        r.err.find(
            "qor: ps3 (USB bus 1, device 5): the adaptor went away (No such device (it may have been disconnected))\n"),
        std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("qor: the run ended there; frames 0 to 77 of the card hold the new data; frame 78 may too"),
              std::string::npos)
        << r.err;
}

}  // namespace
#endif
