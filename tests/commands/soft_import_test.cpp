// Soft import end to end: where the records land, how their links and
// checksums are rewritten, which softs of the same name are freed, and the
// imports that must leave the card exactly as it was.
#include <gtest/gtest.h>

#include <random>

#include "tests/support/card_run.h"

namespace {

Bytes make_record(std::uint8_t state, std::uint8_t link, std::uint8_t link_high, const std::string& name,
                  std::uint8_t fill) {
    CardImage scratch;
    scratch.set_entry(1, state, link, link_high, name);
    scratch.directory(1)[3] = 0x21;     // a byte the system only carries
    scratch.directory(1)[127] ^= 0x55;  // a stale checksum, as exported
    Bytes r(T_RECORD);
    std::copy(scratch.directory(1), scratch.directory(1) + T_FRAME, r.begin());
    for (std::size_t i = 0; i < T_BLOCK; ++i) r[T_FRAME + i] = static_cast<std::uint8_t>(fill + i);
    return r;
}

Bytes soft_file(const std::vector<Bytes>& records) {
    Bytes file;
    for (const Bytes& r : records) file.insert(file.end(), r.begin(), r.end());
    return file;
}

// A card whose every data block holds a one-block soft "OTHER<n>".
CardImage full_card() {
    CardImage card = CardImage::formatted();
    for (unsigned b = 1; b <= 15; ++b) {
        card.fill_block(b, static_cast<std::uint8_t>(b));
        card.set_entry(b, 0x51, 0xFF, 0xFF, "OTHER" + std::to_string(b));
    }
    return card;
}

std::uint8_t xor127(const std::uint8_t* frame) { return frame_xor(frame); }

class SoftImportTest : public CardRunTest {
protected:
    RunResult import(const Bytes& file) {
        write_file(program.path("MC_ONE.DAT"), file);
        return run("2\n\n");
    }
    CardImage card_now() const {
        CardImage c;
        c.bytes = card_bytes();
        return c;
    }
    // Checks that the card's block `b` holds `record`, with `link` and, when
    // it was rewritten, a fresh checksum.
    void expect_block(unsigned b, const Bytes& record, std::uint8_t link, bool fresh_checksum) {
        CardImage c = card_now();
        Bytes frame(record.begin(), record.begin() + T_FRAME);
        frame[8] = link;
        if (fresh_checksum) frame[127] = xor127(frame.data());
        EXPECT_EQ(Bytes(c.directory(b), c.directory(b) + T_FRAME), frame) << "directory frame of block " << b;
        EXPECT_EQ(Bytes(c.block(b), c.block(b) + T_BLOCK), Bytes(record.begin() + T_FRAME, record.end()))
            << "data of block " << b;
    }
};

TEST_F(SoftImportTest, ExportedSoftLandsOnTheLowestFreeBlocksOfAnotherCard) {
    put_card(sample_card());
    ASSERT_EQ(run("1\n3\n\n").status, 0);
    const Bytes file = read_file(program.path("MC_ONE.DAT"));
    put_card(CardImage::formatted());
    const RunResult r = run("2\n\n");
    EXPECT_EQ(r.out, run_head() + "< Write One Soft >\n\n" + CONFIRM + "\nSearching Free Block ..." +
                         std::string(15, '.') + "done.\n" + progress("Writting", 1) + progress("Writting", 2) +
                         progress("Writting", 3) + "\nCompleted !!\n" + RUN_TAIL);
    EXPECT_EQ(r.status, 0);
    const Bytes r0(file.begin(), file.begin() + T_RECORD);
    const Bytes r1(file.begin() + T_RECORD, file.begin() + 2 * T_RECORD);
    const Bytes r2(file.begin() + 2 * T_RECORD, file.end());
    expect_block(1, r0, 1, true);
    expect_block(2, r1, 2, true);
    expect_block(3, r2, 0xFF, false);
    // Each record's directory frame goes before its 64 frames.
    const auto w = writes();
    ASSERT_EQ(w.size(), 3U * 65U);
    EXPECT_EQ(w[0], "W 1 ok");
    EXPECT_EQ(w[1], "W 64 ok");
    EXPECT_EQ(w[65], "W 2 ok");
}

TEST_F(SoftImportTest, ExportThenImportOnTheSameCardGivesTheSameSoftBack) {
    put_card(sample_card());
    ASSERT_EQ(run("1\n9\n\n").status, 0);
    const Bytes first = read_file(program.path("MC_ONE.DAT"));
    ASSERT_EQ(run("2\n\n").status, 0);
    // Blocks 9 and 2 were freed; the soft now starts at block 2.
    ASSERT_EQ(run("1\n2\n\n").status, 0);
    Bytes again = read_file(program.path("MC_ONE.DAT"));
    ASSERT_EQ(again.size(), first.size());
    // The linked record's checksum is the one the card held: fresh for its new link.
    Bytes relinked(again.begin(), again.begin() + T_FRAME);
    relinked[8] = 3;  // block 4 follows block 2 on the card
    EXPECT_EQ(again[127], xor127(relinked.data()));
    again[127] = first[127];
    EXPECT_EQ(again, first);
}

TEST_F(SoftImportTest, ReplacesASameNameSoftOnAFullCard) {
    CardImage card = full_card();
    card.set_entry(2, 0x51, 2, 0, "SAVE");
    card.set_entry(3, 0x52, 3, 0, "SAVE");
    card.set_entry(4, 0x53, 0xFF, 0xFF, "SAVE");
    put_card(card);
    const Bytes a = make_record(0x51, 0x00, 0x00, "SAVE", 1);
    const Bytes b = make_record(0x52, 0x00, 0x00, "SAVE", 2);
    const Bytes c = make_record(0x53, 0xFF, 0xFF, "SAVE", 3);
    EXPECT_EQ(import(soft_file({a, b, c})).status, 0);
    expect_block(2, a, 2, true);
    expect_block(3, b, 3, true);
    expect_block(4, c, 0xFF, false);
}

TEST_F(SoftImportTest, FreeBlocksAreTakenInAscendingOrder) {
    CardImage card = full_card();
    for (unsigned b : {4U, 9U, 14U}) card.set_entry(b, b == 9 ? 0xA3 : 0xA0, 0xFF, 0xFF);  // 0xA3 is free too
    put_card(card);
    const Bytes a = make_record(0x51, 0x00, 0x00, "NEW", 7);
    const Bytes b = make_record(0x53, 0xFF, 0xFF, "NEW", 8);
    // Two whole records and 100 bytes more: the 100 bytes are never read.
    Bytes file = soft_file({a, b});
    file.resize(file.size() + 100, 0x99);
    EXPECT_EQ(import(file).status, 0);
    expect_block(4, a, 8, true);
    expect_block(9, b, 0xFF, false);
    EXPECT_EQ(card_now().directory(14)[0], 0xA0) << "block 14 stays free";
    EXPECT_EQ(writes().size(), 2U * 65U);
}

TEST_F(SoftImportTest, WhichSoftsCountAsTheSameName) {
    CardImage card = full_card();
    card.set_entry(5, 0x51, 0xFF, 0xFF, "TWIN");
    card.set_entry(10, 0x51, 0xFF, 0xFF, "TWIN");
    card.set_entry(6, 0x51, 0xFF, 0xFF, "TWIN");
    card.directory(6)[20] = 'x';  // same up to the NUL, different after it
    card.fix_checksum(6);
    card.set_entry(11, 0x52, 0xFF, 0xFF, "TWIN");  // not a soft's first block
    put_card(card);
    const Bytes a = make_record(0x51, 0xFF, 0xFF, "TWIN", 5);
    EXPECT_EQ(import(soft_file({a})).status, 0);
    CardImage after = card_now();
    expect_block(5, a, 0xFF, false);
    // Block 10 freed in place: state and checksum change, the rest is kept.
    Bytes freed(card.directory(10), card.directory(10) + T_FRAME);
    freed[0] = 0xA0;
    freed[127] = xor127(freed.data());
    EXPECT_EQ(Bytes(after.directory(10), after.directory(10) + T_FRAME), freed);
    EXPECT_EQ(Bytes(after.block(10), after.block(10) + T_BLOCK), Bytes(card.block(10), card.block(10) + T_BLOCK));
    EXPECT_EQ(after.directory(6)[0], 0x51);
    EXPECT_EQ(after.directory(11)[0], 0x52);
}

TEST_F(SoftImportTest, FailedImportsLeaveTheCardAsItWas) {
    CardImage card = sample_card();
    put_card(card);
    // The same-name soft "BISLPS-00002B" frees three blocks: 12 free in all.
    std::vector<Bytes> thirteen(13, make_record(0x52, 0x00, 0x00, "BISLPS-00002B", 1));
    // A three-block soft of that name, and what is left of it when cut.
    const Bytes top = make_record(0x51, 0x00, 0x00, "BISLPS-00002B", 1);
    const Bytes middle = make_record(0x52, 0x00, 0x00, "BISLPS-00002B", 2);
    const Bytes last = make_record(0x53, 0xFF, 0xFF, "BISLPS-00002B", 3);
    Bytes top_sized = top;
    top_sized[4 + 1] = 0x60;  // 3 x 8192 = 0x6000, little-endian
    Bytes whole_less_one = soft_file({top_sized, middle, last});
    whole_less_one.pop_back();
    std::mt19937 rng(8320);
    Bytes random_record(T_RECORD);
    for (std::uint8_t& b : random_record) b = static_cast<std::uint8_t>(rng());
    const std::string BROKEN = "done.\n--- Broken soft file ---\n";
    struct Case {
        const char* what;
        Bytes file;
        int status;
        std::string tail;
    };
    const Case cases[] = {
        {"more records than free blocks", soft_file(thirteen), 16, "done.\n--- No enough free block ---\n"},
        {"sixteen records", soft_file(std::vector<Bytes>(16, thirteen[0])), 16,
         "done.\n--- No enough free block ---\n"},
        {"no whole record", Bytes(T_RECORD - 1, 0), 4, "done.\n--- File too short ---\n"},
        {"empty file", Bytes(), 4, "done.\n--- File too short ---\n"},
        {"the first two records of a three-block soft", soft_file({top, middle}), 4, BROKEN},
        {"a three-block soft less its last byte", whole_less_one, 4, BROKEN},
        {"one record cut from a three-block soft", soft_file({top_sized}), 4, BROKEN},
        {"a size field that is not the records'", soft_file({top_sized, last}), 4, BROKEN},
        {"records out of order", soft_file({top, last, middle}), 4, BROKEN},
        {"a first record that is not a first block", soft_file({middle, last}), 4, BROKEN},
        {"8,320 random bytes", random_record, 4, BROKEN},
    };
    for (const Case& c : cases) {
        const RunResult r = import(c.file);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.out.substr(r.out.size() - c.tail.size()), c.tail) << c.what;
        EXPECT_TRUE(writes().empty()) << c.what;
        EXPECT_EQ(trace().size(), 15U) << c.what << ": the scan still reads all fifteen";
        EXPECT_EQ(card_bytes(), card.bytes) << c.what;
    }
    std::remove(program.path("MC_ONE.DAT").c_str());
    const RunResult missing = run("2\n\n");
    EXPECT_EQ(missing.status, 4);
    EXPECT_EQ(missing.out, run_head() + "< Write One Soft >\n\n" + CONFIRM + "\n--- File open error ---\n");
    EXPECT_EQ(missing.err, "qor: MC_ONE.DAT: No such file or directory\n");

    // The whole soft, and a remainder after its last record, go on.
    Bytes whole = soft_file({top_sized, middle, last});
    EXPECT_EQ(import(whole).status, 0);
    put_card(card);
    whole.resize(whole.size() + 100, 0xEE);
    EXPECT_EQ(import(whole).status, 0);
}

TEST_F(SoftImportTest, TheLastRecordAlwaysEndsTheChain) {
    const Bytes a = make_record(0x51, 0x00, 0x00, "LOOSE", 1);
    const Bytes b = make_record(0x53, 0x00, 0x00, "LOOSE", 2);  // linked, but nothing follows
    EXPECT_EQ(import(soft_file({a, b})).status, 0);
    expect_block(1, a, 1, true);
    expect_block(2, b, 0xFF, true);
}

TEST_F(SoftImportTest, FreeingWalkStaysInsideTheDataBlocks) {
    CardImage card = full_card();
    card.set_entry(3, 0x51, 6, 0, "WILD");
    card.set_entry(7, 0x52, 40, 0, "WILD");  // leads past block 15
    put_card(card);
    EXPECT_EQ(import(soft_file({make_record(0x51, 0xFF, 0xFF, "WILD", 4)})).status, 0);
    for (const std::string& line : trace()) {
        EXPECT_TRUE(in_chain_area(trace_address(line))) << line;
    }
    EXPECT_EQ(card_now().directory(7)[0], 0xA0) << "freed as far as the chain holds";

    card = full_card();
    card.set_entry(3, 0x51, 6, 0, "LOOP");
    card.set_entry(7, 0x52, 2, 0, "LOOP");  // back to block 3
    put_card(card);
    EXPECT_EQ(import(soft_file({make_record(0x51, 0xFF, 0xFF, "LOOP", 4)})).status, 0);
    EXPECT_EQ(writes().size(), 2U + 65U) << "each block of the loop freed once, then the record";
}

}  // namespace

namespace {

// Two softs whose 117-byte names differ only in their last byte: importing
// one replaces that one and leaves the other.
TEST_F(SoftImportTest, TheSameNameTestComparesEveryNameByte) {
    CardImage card = CardImage::formatted();
    const std::string name_a(117, 'N');
    std::string name_b = name_a;
    name_b.back() = 'M';
    card.set_entry(2, 0x51, 0xFF, 0xFF, name_a);
    card.set_entry(3, 0x51, 0xFF, 0xFF, name_b);
    put_card(card);
    EXPECT_EQ(import(soft_file({make_record(0x51, 0xFF, 0xFF, name_a, 7)})).status, 0);
    CardImage now = card_now();
    EXPECT_EQ(Bytes(now.directory(3), now.directory(3) + T_FRAME),
              Bytes(card.directory(3), card.directory(3) + T_FRAME))
        << "the other soft is kept";
    EXPECT_EQ(now.directory(2)[0], 0xA0) << "the same-name soft freed";
    EXPECT_EQ(now.directory(1)[0], 0x51) << "the record on the lowest free block";
    EXPECT_EQ(now.block(1)[0], 7);
}

}  // namespace
