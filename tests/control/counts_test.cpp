// What the verbs cost and what their words count, read off the card's
// trace: a restore of one differing frame writes that frame alone and says
// so; a written frame is read back under --verify and not without; resume
// writes only the frames a cut-off step had not written, undo puts back only
// those it had, and the notice says how many; export with no file writes the
// save's MCS file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/card_run.h"

namespace {

class CountsTest : public CardRunTest {
protected:
    RunResult verb(const std::vector<std::string>& args, Program p) {
        std::remove(program.path("trace").c_str());  // each run's trace of its own
        p.binary = QOR_BINARY;
        p.args = args;
        return p.run("");
    }
    RunResult verb(const std::vector<std::string>& args) { return verb(args, program); }
    // The next run's notice of a cut-off step: "K of N frames written", as
    // {K, N}; {0, 0} where there is none.
    std::pair<std::size_t, std::size_t> noticed() {
        const RunResult notice = verb({"list"});
        std::smatch m;
        if (!std::regex_search(notice.err, m, std::regex("(\\d+) of (\\d+) frames written"))) return {0, 0};
        return {std::stoul(m[1]), std::stoul(m[2])};
    }
    // Trace lines of accepted writes, and of reads after the first write.
    std::size_t accepted_writes() {
        std::size_t n = 0;
        for (const std::string& line : writes()) n += line.substr(line.size() - 2) == "ok" ? 1U : 0U;
        return n;
    }
    std::size_t reads_after_first_write() {
        std::size_t n = 0;
        bool writing = false;
        for (const std::string& line : trace()) {
            writing = writing || line.rfind("W ", 0) == 0;
            n += writing && line.rfind("R ", 0) == 0 ? 1U : 0U;
        }
        return n;
    }
};

TEST_F(CountsTest, ARestoreOfOneDifferingFrameWritesThatFrameAloneAndSaysSo) {
    CardImage other = CardImage::formatted();
    other.frame(1023)[5] ^= 0xFF;  // the card's very last frame
    write_file(program.path("other.mcr"), other.bytes);
    const RunResult r = verb({"restore", "--yes", "--quiet", "--changed", "other.mcr"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(writes(), std::vector<std::string>{"W 1023 ok"});
    EXPECT_NE((r.out + r.err).find("wrote 1 of 1024 frames"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(card_bytes(), other.bytes);
}

TEST_F(CountsTest, UnderVerifyEachWrittenFrameIsReadBackOnTheSimulatedCardToo) {
    write_file(program.path("x.mcs"), mcs_save(2, "BESLES-01234TWO", "T"));
    ASSERT_EQ(verb({"import", "--yes", "--quiet", "--verify", "x.mcs"}).status, 0);
    const std::size_t written = accepted_writes();
    EXPECT_GT(written, 0U);
    EXPECT_EQ(reads_after_first_write(), written);
    put_card(CardImage::formatted());
    ASSERT_EQ(verb({"import", "--yes", "--quiet", "--no-verify", "x.mcs"}).status, 0);
    EXPECT_EQ(reads_after_first_write(), 0U);
}

TEST_F(CountsTest, ResumeWritesOnlyWhatACutOffStepLeftAndUndoPutsBackOnlyWhatItWrote) {
    for (const bool resume : {true, false}) {
        put_card(sample_card());
        CardImage other = CardImage::formatted();
        for (unsigned b = 1; b <= 15; ++b) other.fill_block(b, static_cast<std::uint8_t>(b * 3 + 1));
        write_file(program.path("other.mcr"), other.bytes);
        Program cut = program;
        cut.binary = QOR_BINARY;
        cut.args = {"restore", "--yes", "--quiet", "--no-verify", "--flame", "1", "other.mcr"};  // 1 ms a frame
        std::remove(program.path("trace").c_str());
        kill_after_writes(&cut, program.path("trace"), 40);
        ASSERT_TRUE(cut.run("").killed);
        const std::size_t done = accepted_writes();
        ASSERT_GE(done, 40U);
        const auto [noted, total] = noticed();
        ASSERT_GT(total, 0U) << "no notice of the cut-off restore";
        EXPECT_TRUE(noted == done || noted + 1 == done) << noted << " noted, " << done << " accepted";
        const RunResult moved = verb({resume ? "resume" : "undo", "--yes", "--quiet"});
        ASSERT_EQ(moved.status, 0) << moved.err;
        EXPECT_EQ(accepted_writes(), resume ? total - done : done) << (resume ? "resume" : "undo");
        EXPECT_EQ(card_bytes(), resume ? other.bytes : sample_card().bytes);
        std::filesystem::remove_all(program.dir + ".library");
    }
}

// A resume that is cut off in turn, and an undo of it cut off too: each
// notice counts the frames that stand where the step's move goes, the
// earlier runs' included, not this run's alone.
TEST_F(CountsTest, ACutOffResumeOrUndoSaysHowFarTheStepStands) {
    CardImage other = CardImage::formatted();
    for (unsigned b = 1; b <= 15; ++b) other.fill_block(b, static_cast<std::uint8_t>(b * 3 + 1));
    write_file(program.path("other.mcr"), other.bytes);
    const auto said = [&] { return noticed().first; };
    const auto cut_at = [&](const std::vector<std::string>& args, std::size_t writes) {
        Program p = program;
        kill_as_write_is_stored(&p, writes);
        return verb(args, p).killed;
    };
    put_card(sample_card());
    // The card stores the 40th frame and the run is killed before its answer:
    // 39 noted.
    ASSERT_TRUE(cut_at({"restore", "--yes", "--quiet", "other.mcr"}, 40));
    EXPECT_EQ(said(), 39UL);
    // The resume finds 40 frames done and writes on: 40 + 9 noted.
    ASSERT_TRUE(cut_at({"resume", "--yes", "--quiet"}, 10));
    EXPECT_EQ(said(), 49UL);
    // Its undo has 50 frames to put back: cut after 20 stored, 19 noted,
    // the step's other frames already stand at their old bytes.
    ASSERT_TRUE(cut_at({"undo", "--yes", "--quiet"}, 20));
    const auto [noted, total] = noticed();
    ASSERT_GT(total, 50UL);
    EXPECT_EQ(noted, total - 50 + 19);
    ASSERT_EQ(verb({"resume", "--yes", "--quiet"}).status, 0);
    EXPECT_EQ(accepted_writes(), 50U - 20U) << "the undo finished from where the card stood";
    EXPECT_EQ(card_bytes(), sample_card().bytes);
}

TEST_F(CountsTest, ExportWithNoFileWritesTheSavesMcsFile) {
    put_card(sample_card());
    ASSERT_EQ(verb({"export", "1", "named.mcs"}).status, 0);
    ASSERT_EQ(verb({"export", "1"}).status, 0);
    EXPECT_EQ(read_file(program.path("BISLPS-00001A.mcs")), read_file(program.path("named.mcs")));
}

}  // namespace
