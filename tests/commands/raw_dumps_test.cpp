// Raw block dumps end to end: round trips, exact dialogue, prompt answers
// that end a command, and a signal in the middle of a dump. Their host-file
// cases are in the table of host_files_test.cpp.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include "tests/support/card_run.h"

namespace {

// Drives the whole program as a user would: a test puts a card image and host files in place,
// feeds run() the menu choice and prompt answers, then compares console text, exit status, files
// and card bytes. The card and the host files outlive a run, so a later run in a test can work on
// what an earlier one left. The lists from writes() and trace() cover the latest run alone, which
// is why they are checked before the next one.
class RawDumpsTest : public CardRunTest {};

// Joins the progress text of blocks 0 to 15 in ascending order. The verb is compared letter for
// letter with the console, so "Writting" must stay spelled as the program prints it.
std::string all_progress(const char* verb) {
    std::string out;
    for (int b = 0; b < 16; ++b) out += progress(verb, b);
    return out;
}

TEST_F(RawDumpsTest, ReadAllThenWriteAllGivesTheCardBackByteForByte) {
    const CardImage card = sample_card();
    put_card(card);
    // 5 picks the command and the empty line takes the default Yes; the write below answers with
    // an explicit 1 instead, so both ways to agree are covered.
    RunResult r = run("5\n\n");
    EXPECT_EQ(r.out, run_head() + "< Read All Blocks Direct >\n\n" + CONFIRM + "\n" + all_progress("Reading") +
                         "\nCompleted !!\n" + RUN_TAIL);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(program.path("MC_ALL.DAT")), card.bytes);
    // With the card blank again, its old bytes can come back only from MC_ALL.DAT.
    put_card(CardImage::formatted());
    r = run("6\n1\n");
    EXPECT_EQ(r.out, run_head() + "< Write All Blocks Direct >\n\n" + CONFIRM + "\n" + all_progress("Writting") +
                         "\nCompleted !!\n" + RUN_TAIL);
    EXPECT_EQ(card_bytes(), card.bytes);
    // 16 blocks of 64 frames make 1024, so no frame is written twice or retried.
    EXPECT_EQ(writes().size(), 1024U);
    EXPECT_TRUE(strays().empty());
}

TEST_F(RawDumpsTest, FormattedCardDumpStartsWithTheMark) {
    EXPECT_EQ(run("5\n\n").status, 0);
    const Bytes dump = read_file(program.path("MC_ALL.DAT"));
    // Must be an assertion that stops the test, since a shorter dump would make the index reads
    // below run past its end.
    ASSERT_EQ(dump.size(), T_CARD);
    EXPECT_EQ(dump[0], 'M');
    EXPECT_EQ(dump[1], 'C');
}

TEST_F(RawDumpsTest, OneBlockBothWays) {
    const CardImage card = sample_card();
    put_card(card);
    RunResult r = run("3\n0\n\n");
    EXPECT_EQ(r.out, run_head() + "< Read One Block Direct >\n\nInput Block No.(0-15) :=\n" + CONFIRM + "\n" +
                         progress("Reading", 0) + "\nCompleted !!\n" + RUN_TAIL);
    EXPECT_EQ(read_file(program.path("MC_BLK.DAT")), Bytes(card.bytes.begin(), card.bytes.begin() + T_BLOCK));

    // Block 0 shows no directory line; block 5 shows its own first.
    r = run("4\n0\n\n");
    EXPECT_EQ(r.out, run_head() + "< Write One Block Direct >\n\nInput Block No.(0-15) :=\n" + CONFIRM + "\n" +
                         progress("Writting", 0) + "\nCompleted !!\n" + RUN_TAIL);
    EXPECT_EQ(card_bytes(), card.bytes);
    Bytes longer = read_file(program.path("MC_BLK.DAT"));
    // The tail is 0xEE so that a write running past block 5 would show up at the start of block 6.
    longer.resize(T_BLOCK + 500, 0xEE);  // only the first 8192 bytes are used
    write_file(program.path("MC_BLK.DAT"), longer);
    r = run("4\n5\n\n");
    EXPECT_EQ(r.out, run_head() + "< Write One Block Direct >\n\nInput Block No.(0-15) :=05:   -   :\n\n" + CONFIRM +
                         "\n" + progress("Writting", 5) + "\nCompleted !!\n" + RUN_TAIL);
    Bytes expected = card.bytes;
    // Block 5 starts at 5 * 8192 = 40960, while its directory frame is frame 5 inside block 0, at
    // 5 * 128 = 640. A raw write therefore changes the data without changing the entry that
    // describes it.
    std::copy(card.bytes.begin(), card.bytes.begin() + T_BLOCK, expected.begin() + 5 * T_BLOCK);
    EXPECT_EQ(card_bytes(), expected) << "block 5 holds block 0's bytes; its directory frame is untouched";
}

// A whole card behind another format's header, or a one-block save of
// another format, is refused before the card is touched: its header would
// otherwise go onto the card as frames.
TEST_F(RawDumpsTest, AContainerFileIsRefusedBeforeAnyCardWrite) {
    const CardImage card = sample_card();
    // Builds a zero-filled header with the signature at its front and the whole card behind it.
    // The header size must be at least the signature's length, or the copy would overrun. An empty
    // signature gives a header of zeros alone, so that case cannot be recognised by its first
    // bytes.
    const auto headed = [&](const Bytes& head, std::size_t header) {
        Bytes file(header, 0);
        std::copy(head.begin(), head.end(), file.begin());
        file.insert(file.end(), card.bytes.begin(), card.bytes.end());
        return file;
    };
    // One frame plus one block is 8320 bytes. Being longer than a block is not enough to be
    // refused: the 8692-byte file in OneBlockBothWays is accepted.
    Bytes mcs(T_FRAME + T_BLOCK, 0x11);
    mcs[0] = 0x51;
    struct Case {
        const char* what;
        const char* file;
        Bytes bytes;
        const char* answers;
        const char* reason;
    };
    // Command 6 reads MC_ALL.DAT and command 4 reads MC_BLK.DAT, so the answers have to match the
    // file name in each row.
    const Case cases[] = {
        {"DexDrive", "MC_ALL.DAT", headed({'1', '2', '3', '-', '4', '5', '6', '-', 'S', 'T', 'D'}, 3904), "6\n\n",
         "a DexDrive card"},
        {"DexDrive, zeroed header", "MC_ALL.DAT", headed({}, 3904), "6\n\n", "a DexDrive card"},
        {"VGS", "MC_ALL.DAT", headed({'V', 'g', 's', 'M'}, 64), "6\n\n", "a VGS card"},
        {"PSP", "MC_ALL.DAT", headed({0, 'P', 'M', 'V'}, 128), "6\n\n", "a PSP card"},
        {"MCS", "MC_BLK.DAT", mcs, "4\n0\n\n", "an MCS save"},
        {"Action Replay", "MC_BLK.DAT", Bytes(54 + T_BLOCK, 0x42), "4\n0\n\n", "an Action Replay save"},
    };
    for (const Case& c : cases) {
        // A fresh card for each case keeps a stray write in one from failing the next.
        put_card(CardImage::formatted());
        write_file(program.path(c.file), c.bytes);
        const RunResult r = run(c.answers);
        EXPECT_EQ(r.status, 4) << c.what;
        EXPECT_NE(r.out.find("--- Not a raw image ---\n"), std::string::npos) << c.what;
        EXPECT_NE(r.err.find(std::string("qor: ") + c.file + ": " + c.reason), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("qor-save convert"), std::string::npos) << r.err;
        // An empty write list proves more than equal bytes do, as a write that stored the same
        // bytes would leave the image unchanged.
        EXPECT_TRUE(writes().empty()) << c.what;
        EXPECT_EQ(card_bytes(), CardImage::formatted().bytes) << c.what;
        std::remove(program.path(c.file).c_str());
    }
}

TEST_F(RawDumpsTest, PromptAnswersThatEndTheCommand) {
    struct Case {
        const char* answers;
        const char* head;
    };
    // Block prompts end the command on an empty line or a number just outside their range: 16 for
    // both kinds, and 0 only where the range starts at 1. At the confirmation 0 declines, and so
    // does 2, which is neither offered answer. Each head stops at the prompt because nothing more
    // is printed before the closing text.
    const Case cases[] = {
        {"3\n\n", "< Read One Block Direct >\n\nInput Block No.(0-15) :="},
        {"3\n16\n", "< Read One Block Direct >\n\nInput Block No.(0-15) :="},
        {"4\n\n", "< Write One Block Direct >\n\nInput Block No.(0-15) :="},
        {"1\n\n", "< Read One Soft >\n\nInput Block No.(1-15) :="},
        {"1\n0\n", "< Read One Soft >\n\nInput Block No.(1-15) :="},
        {"1\n16\n", "< Read One Soft >\n\nInput Block No.(1-15) :="},
        {"7\n0\n", "< Kill One Soft >\n\nInput Block No.(1-15) :="},
        {"7\n\n", "< Kill One Soft >\n\nInput Block No.(1-15) :="},
        {"5\n0\n", "< Read All Blocks Direct >\n\nAre you sure ? (Yes = 1 / No = 0) [Return = Yes] =====>:"},
        {"2\n2\n", "< Write One Soft >\n\nAre you sure ? (Yes = 1 / No = 0) [Return = Yes] =====>:"},
    };
    // The files exist beforehand so that opening one for writing too early would show as lost
    // content.
    const Bytes kept(100, 0x5A);
    for (const char* name : {"MC_BLK.DAT", "MC_ONE.DAT", "MC_ALL.DAT"}) write_file(program.path(name), kept);
    const Bytes card = card_bytes();
    for (const Case& c : cases) {
        const RunResult r = run(c.answers);
        EXPECT_EQ(r.out, run_head() + c.head + RUN_TAIL) << c.answers;
        EXPECT_EQ(r.status, 0);
        // The trace holds reads as well as writes, so the card is not even read before the answer
        // is accepted.
        EXPECT_TRUE(trace().empty()) << c.answers << ": no card command";
        for (const char* name : {"MC_BLK.DAT", "MC_ONE.DAT", "MC_ALL.DAT"})
            EXPECT_EQ(read_file(program.path(name)), kept);
    }
    EXPECT_EQ(card_bytes(), card);
    EXPECT_TRUE(strays().empty());
}

// Also where unnamed temporary files are not available (the test build of
// the program without them), whose named file the signal must drop.
TEST_F(RawDumpsTest, SignalInTheMiddleOfADumpKeepsTheOldFile) {
    put_card(sample_card());
    // Written once ahead of both loops, so the same old file has to survive every build and every
    // signal in turn.
    const Bytes old(T_CARD, 0x33);
    write_file(program.path("MC_ALL.DAT"), old);
    std::vector<std::string> builds{QOR_BINARY};
#ifdef QOR_SHIM_BINARY
    builds.emplace_back(QOR_SHIM_BINARY);
    program.env["QOR_SHIM_NO_TMPFILE"] = "1";  // read by the test build only
#endif
    for (const std::string& binary : builds) {
        program.binary = binary;
        for (int sig : interrupt_signals()) {
            program.signal_number = sig;
            // The count starts after the opening text, and 5000 bytes more reaches past the prompt
            // into the frame progress, when part of the card has been read and the dump is still
            // incomplete.
            program.after_bytes = run_head().size() + 5000;
            const RunResult r = run("5\n\n");
            // SIGINT (2) gives 130 and SIGTERM (15) gives 143. A process that died of the signal
            // would be reported as killed instead, hence the separate check below.
            EXPECT_EQ(r.status, 128 + sig) << binary;
            EXPECT_FALSE(r.killed) << binary << ": the run ends itself";
            EXPECT_EQ(read_file(program.path("MC_ALL.DAT")), old) << binary;
            EXPECT_TRUE(strays().empty()) << binary << ": nothing of the unfinished file is left";
        }
    }
}

}  // namespace
