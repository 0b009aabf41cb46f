// Soft export end to end: the soft file's records, links rewritten and
// checksums kept, the order of card reads, and the runs that must leave an
// existing MC_ONE.DAT alone.
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/card_run.h"

namespace {

class SoftExportTest : public CardRunTest {
protected:
    Bytes record(const Bytes& file, std::size_t k) const {
        return Bytes(file.begin() + static_cast<long>(k * T_RECORD),
                     file.begin() + static_cast<long>((k + 1) * T_RECORD));
    }
    // The record a block should give: its directory frame as stored, then its data.
    static Bytes expected_record(CardImage card, unsigned block, std::uint8_t link, std::uint8_t link_high) {
        Bytes r(T_RECORD);
        std::copy(card.directory(block), card.directory(block) + T_FRAME, r.begin());
        std::copy(card.block(block), card.block(block) + T_BLOCK, r.begin() + T_FRAME);
        r[8] = link;
        r[9] = link_high;
        return r;
    }
};

TEST_F(SoftExportTest, OneBlockSoftIsOneRecordEqualToTheCard) {
    const CardImage card = sample_card();
    put_card(card);
    const RunResult r = run("1\n1\n\n");
    EXPECT_EQ(r.out, run_head() +
                         "< Read One Soft >\n\nInput Block No.(1-15) :=\n01:Top-End:BISLPS-00001A/SAVE ONE\n\n" +
                         CONFIRM + "\n" + progress("Reading", 1) + "\nCompleted !!\n" + RUN_TAIL);
    const Bytes file = read_file(program.path("MC_ONE.DAT"));
    ASSERT_EQ(file.size(), T_RECORD);
    EXPECT_EQ(file, expected_record(card, 1, 0xFF, 0xFF));
    // The listing's two frames, the test of the first block, the block, its directory frame again.
    const auto lines = trace();
    ASSERT_EQ(lines.size(), 2U + 1U + 64U + 1U);
    EXPECT_EQ(lines[2], "R 1 ok");
    EXPECT_EQ(lines[3], "R 64 ok");
    EXPECT_EQ(lines.back(), "R 1 ok");
}

// Each record: the block's directory frame as read, its link bytes
// rewritten apart (link 0x00 where a successor follows, link_high 0x00
// unless 0xFF), its checksum as the card held it; in chain order.
TEST_F(SoftExportTest, RecordsComeInChainOrderWithLinksRewrittenAndChecksumsKept) {
    struct Record {
        unsigned block;
        std::uint8_t link;
        std::uint8_t link_high;
    };
    struct Case {
        const char* what;
        std::function<void(CardImage*)> change;
        const char* answers;
        std::vector<Record> records;
    };
    const Case cases[] = {
        {"a chain 3, 7, 12", [](CardImage*) {}, "1\n3\n\n", {{3, 0x00, 0x00}, {7, 0x00, 0x00}, {12, 0xFF, 0xFF}}},
        {"a chain that runs backwards, 9 then 2", [](CardImage*) {}, "1\n9\n\n", {{9, 0x00, 0x00}, {2, 0xFF, 0xFF}}},
        {"link set with link_high 0xFF, then no link with link_high other",
         [](CardImage* card) {
             card->set_entry(3, 0x51, 6, 0xFF, "BISLPS-00002B");
             card->set_entry(7, 0x52, 0xFF, 0x42, "BISLPS-00002B");  // the chain ends here
         },
         "1\n3\n\n",
         {{3, 0x00, 0xFF}, {7, 0xFF, 0x00}}},
    };
    for (const Case& c : cases) {
        CardImage card = sample_card();
        c.change(&card);
        put_card(card);
        ASSERT_EQ(run(c.answers).status, 0) << c.what;
        const Bytes file = read_file(program.path("MC_ONE.DAT"));
        ASSERT_EQ(file.size(), c.records.size() * T_RECORD) << c.what;
        for (std::size_t k = 0; k < c.records.size(); ++k) {
            const Record& want = c.records[k];
            EXPECT_EQ(record(file, k), expected_record(card, want.block, want.link, want.link_high))
                << c.what << ": " << k;
        }
        EXPECT_EQ(file[127], card.directory(c.records[0].block)[127]) << c.what << ": checksum left as read";
    }
}

TEST_F(SoftExportTest, NotTopLeavesTheSoftFileAlone) {
    put_card(sample_card());
    const RunResult missing = run("1\n7\n\n");
    EXPECT_EQ(missing.status, 8);
    EXPECT_EQ(missing.out, run_head() + "< Read One Soft >\n\nInput Block No.(1-15) :=\n07: to-012:\n\n" + CONFIRM +
                               "\n--- Not top of data ---\n");
    EXPECT_FALSE(file_exists(program.path("MC_ONE.DAT"))) << "a missing file is not created";
    const Bytes kept(T_RECORD, 0x77);
    write_file(program.path("MC_ONE.DAT"), kept);
    EXPECT_EQ(run("1\n5\n\n").status, 8);  // a free block
    EXPECT_EQ(read_file(program.path("MC_ONE.DAT")), kept);
    EXPECT_EQ(trace(), (std::vector<std::string>{"R 5 ok", "R 5 ok"})) << "the listing's frame, then the test";
}

TEST_F(SoftExportTest, BrokenChainsEndTheRunWithinTheDataBlocks) {
    struct Case {
        const char* what;
        std::uint8_t link_of_7;
    };
    const Case cases[] = {{"link 15 leaves the card's data blocks", 15}, {"link 254", 254}, {"back to block 3", 2}};
    const Bytes kept(T_RECORD, 0x77);
    for (const Case& c : cases) {
        CardImage card = sample_card();
        card.set_entry(7, 0x52, c.link_of_7, 0x00, "BISLPS-00002B");
        put_card(card);
        write_file(program.path("MC_ONE.DAT"), kept);
        const RunResult r = run("1\n3\n\n");
        EXPECT_EQ(r.status, 32) << c.what;
        EXPECT_EQ(r.out.substr(r.out.size() - 32), "\n--- Broken chain of blocks ---\n") << c.what;
        EXPECT_EQ(read_file(program.path("MC_ONE.DAT")), kept) << c.what;
        for (const std::string& line : trace()) {
            EXPECT_TRUE(in_chain_area(trace_address(line))) << c.what << ": " << line;
        }
    }
}

}  // namespace

namespace {

// A soft on blocks 5 -> 15 -> 1: links that reach both ends of the data
// blocks are a good chain, for export and for kill alike.
TEST_F(SoftExportTest, AChainThroughBlocksFifteenAndOneIsGood) {
    CardImage card = CardImage::formatted();
    for (unsigned b : {5U, 15U, 1U}) card.fill_block(b, static_cast<std::uint8_t>(b));
    card.set_entry(5, 0x51, 14, 0x00, "EDGES");  // on to block 15
    card.set_entry(15, 0x52, 0, 0x00, "EDGES");  // on to block 1
    card.set_entry(1, 0x53, 0xFF, 0xFF, "EDGES");
    put_card(card);
    EXPECT_EQ(run("1\n5\n\n").status, 0);
    const Bytes file = read_file(program.path("MC_ONE.DAT"));
    ASSERT_EQ(file.size(), 3 * T_RECORD);
    EXPECT_EQ(record(file, 1), expected_record(card, 15, 0x00, 0x00));
    EXPECT_EQ(record(file, 2), expected_record(card, 1, 0xFF, 0xFF));
    EXPECT_EQ(run("7\n5\n\n").status, 0);
    const Bytes after = card_bytes();
    for (unsigned b : {5U, 15U, 1U}) {
        EXPECT_EQ(after[b * T_FRAME], 0xA0) << "block " << b << " freed";
        EXPECT_EQ(Bytes(after.begin() + b * T_BLOCK, after.begin() + (b + 1) * T_BLOCK), Bytes(T_BLOCK, 0)) << b;
    }
}

// The highest block at the soft prompt, and the lowest data block's
// directory line at the raw block prompt.
TEST_F(SoftExportTest, TheEndsOfTheBlockPrompts) {
    CardImage card = CardImage::formatted();
    card.fill_block(15, 0x15);
    card.set_entry(15, 0x51, 0xFF, 0xFF, "LAST");
    put_card(card);
    EXPECT_EQ(run("1\n15\n\n").status, 0);
    EXPECT_EQ(read_file(program.path("MC_ONE.DAT")), expected_record(card, 15, 0xFF, 0xFF));
    write_file(program.path("MC_BLK.DAT"), Bytes(T_BLOCK, 0x11));
    const RunResult r = run("4\n1\n\n");
    EXPECT_NE(r.out.find("Input Block No.(0-15) :=01:   -   :\n"), std::string::npos) << r.out;
}

}  // namespace
