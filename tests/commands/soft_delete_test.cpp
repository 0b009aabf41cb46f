// Soft deletion and card format end to end: what is written, in what order,
// and what is never touched.
#include <gtest/gtest.h>

#include <cstdio>

#include "base/shared.h"
#include "commands/soft_delete.h"
#include "tests/support/card_run.h"
#include "tests/support/sim_fixture.h"

namespace {

// Runs the kill and format commands and compares two things: the ordered list of frame writes, and
// the card image against a copy edited by hand. Frame numbers tie them together: block b's data
// starts at frame b * 64 and its directory entry is frame b. The last test calls the kill directly
// in this process, where it can fill the shared buffer first.
class SoftDeleteTest : public CardRunTest {
protected:
    // The writes of zeroing block b and then freeing its directory frame.
    static std::vector<std::string> kill_writes(unsigned b) {
        // For block 3 this gives frames 192 to 255 and then frame 3, 65 lines in all. With the
        // directory frame last, a kill cut short leaves the block still marked as in use.
        std::vector<std::string> w;
        for (unsigned f = 0; f < 64; ++f) w.push_back("W " + std::to_string(b * 64 + f) + " ok");
        w.push_back("W " + std::to_string(b) + " ok");
        return w;
    }
    static Bytes free_frame() {
        // Every byte not set below is zero, so the old name and size go too. The last byte is the
        // XOR of the others: A0 ^ FF ^ FF = A0.
        Bytes f(T_FRAME, 0);
        f[0] = 0xA0;
        f[8] = 0xFF;
        f[9] = 0xFF;
        f[127] = 0xA0;
        return f;
    }
};

TEST_F(SoftDeleteTest, KillsEveryBlockOfTheChainInOrder) {
    const CardImage card = sample_card();
    put_card(card);
    RunResult r = run("7\n1\n\n");
    EXPECT_EQ(r.out, run_head() +
                         "< Kill One Soft >\n\nInput Block No.(1-15) :=\n01:Top-End:BISLPS-00001A/SAVE ONE\n\n" +
                         CONFIRM + "\n" + progress("Writting", 1) + "\nCompleted !!\n" + RUN_TAIL);
    EXPECT_EQ(writes(), kill_writes(1));

    r = run("7\n3\n\n");
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> expected;
    // Block 3 links to 7 and 7 to 12, and each block is finished before the next begins, giving 3
    // * 65 = 195 writes.
    for (unsigned b : {3U, 7U, 12U}) {
        const auto w = kill_writes(b);
        expected.insert(expected.end(), w.begin(), w.end());
    }
    EXPECT_EQ(writes(), expected);
    CardImage after;
    after.bytes = card_bytes();
    CardImage want = card;
    // Block 1 is included because the card was not put back after the first kill.
    for (unsigned b : {1U, 3U, 7U, 12U}) {
        std::fill(want.block(b), want.block(b) + T_BLOCK, 0);
        const Bytes f = free_frame();
        std::copy(f.begin(), f.end(), want.directory(b));
    }
    EXPECT_EQ(after.bytes, want.bytes) << "only the chain's blocks and directory frames change";
}

TEST_F(SoftDeleteTest, RefusesABlockThatStartsNoSoft) {
    const CardImage card = sample_card();
    put_card(card);
    struct Case {
        const char* block;
        const char* line;
    };
    // On the sample card these are the middle of a chain, its end and a free block. The refusal
    // comes only after the confirmation, as the expected text shows.
    const Case cases[] = {{"7", "07: to-012:"}, {"12", "12:   -End:"}, {"5", "05:   -   :"}};
    for (const Case& c : cases) {
        const RunResult r = run(std::string("7\n") + c.block + "\n\n");
        EXPECT_EQ(r.status, 8) << c.block;
        EXPECT_EQ(r.out, run_head() + "< Kill One Soft >\n\nInput Block No.(1-15) :=\n" + c.line + "\n\n" + CONFIRM +
                             "\n--- Not top of data ---\n");
        EXPECT_TRUE(writes().empty());
    }
    EXPECT_EQ(card_bytes(), card.bytes);
}

TEST_F(SoftDeleteTest, ChainsThatLoopOrLeaveTheCard) {
    CardImage card = sample_card();
    // Links are stored as the block number less one, so 6 means block 7.
    card.set_entry(12, 0x53, 6, 0, "BISLPS-00002B");  // 12 leads back to 7
    put_card(card);
    EXPECT_EQ(run("7\n3\n\n").status, 0);
    std::vector<std::string> expected;
    // Block 7 comes twice: its second visit finds the freed frame, whose link ends the chain. This
    // works only because each directory frame is freed before the kill moves on.
    for (unsigned b : {3U, 7U, 12U, 7U}) {
        const auto w = kill_writes(b);
        expected.insert(expected.end(), w.begin(), w.end());
    }
    EXPECT_EQ(writes(), expected) << "the loop ends at the LINK_NONE written on its first visit";

    card = sample_card();
    card.set_entry(7, 0x52, 30, 0, "BISLPS-00002B");  // block 31 does not exist
    put_card(card);
    const RunResult r = run("7\n3\n\n");
    EXPECT_EQ(r.status, 32);
    // Here 32 is the length of the message with its two newlines; that it equals the exit status
    // is chance.
    EXPECT_EQ(r.out.substr(r.out.size() - 32), "\n--- Broken chain of blocks ---\n");
    // The chain is not checked in advance: blocks 3 and 7 are already wiped when the link to 31 is
    // refused.
    expected = kill_writes(3);
    const auto w7 = kill_writes(7);
    expected.insert(expected.end(), w7.begin(), w7.end());
    EXPECT_EQ(writes(), expected) << "nothing written outside the data blocks";
}

TEST_F(SoftDeleteTest, ClearAllBlocksFormatsTheCardHeaderLast) {
    put_card(sample_card());
    RunResult r = run("8\n0\n");
    EXPECT_TRUE(writes().empty()) << "declined";
    r = run("8\n\n");
    std::string progress_all;
    for (int b = 0; b < 16; ++b) progress_all += progress("Writting", b);
    EXPECT_EQ(r.out, run_head() + "< Clear All Blocks >\n\n" + CONFIRM + "\n" + progress_all + "FAT Clear...\n" +
                         "\nCompleted !!\n" + RUN_TAIL);
    EXPECT_EQ(card_bytes(), CardImage::formatted().bytes);
    const auto w = writes();
    // All 1024 frames are written once, then the 16 frames of the header and directory again.
    // Frame 0, which carries the card's mark, comes last, so an unfinished format does not look
    // complete.
    ASSERT_EQ(w.size(), 1024U + 16U);
    EXPECT_EQ(w[1024], "W 1 ok");
    EXPECT_EQ(w.back(), "W 0 ok");
}

}  // namespace

namespace {

// In-process, with block_buffer full of another command's bytes: the kill
// zeroes what it writes itself.
class KillInProcess : public SimFixture {};

TEST_F(KillInProcess, ZeroesTheBlocksWhateverBlockBufferHeld) {
    CardImage card = CardImage::formatted();
    card.fill_block(4, 0x44);
    card.set_entry(4, 0x51, 0xFF, 0xFF, "GONE");
    start(card);
    const std::string input = make_temp_dir() + "/stdin";
    // No menu choice is needed, as the kill is called directly: block 4, then an empty line to
    // confirm.
    write_file(input, Bytes{'4', '\n', '\n'});
    ASSERT_NE(std::freopen(input.c_str(), "rb", stdin), nullptr);
    // Filled just before the call, so any 0xEE on the card would have come from this buffer.
    std::fill(block_buffer, block_buffer + BLOCK_BYTES, 0xEE);
    capture_begin();
    kill_one_soft();
    capture_end();
    EXPECT_EQ(Bytes(card_frame(4 * 64), card_frame(4 * 64) + T_FRAME), Bytes(T_FRAME, 0));
    // Frames 256 and 319 are the two ends of block 4.
    EXPECT_EQ(Bytes(card_frame(5 * 64 - 1), card_frame(5 * 64 - 1) + T_FRAME), Bytes(T_FRAME, 0));
    EXPECT_EQ(card_frame(4)[0], 0xA0);
}

}  // namespace
