// Saves as people keep them, end to end through qor and qor-save: every
// save qor export writes imports again byte for byte, one verdict on a
// broken save from both programs before anything is written, file names
// made from save names, titles behind a lower-case mark, raw saves named by
// other tools, and whole-card files given to import.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/card_run.h"

#ifndef QOR_SAVE_BINARY
#error "QOR_SAVE_BINARY must name the built qor-save"
#endif

namespace {

// A real-shaped save: an MCS file whose every block begins with a title
// frame of its own ("SC" or `mark`), as some games keep one per block.
Bytes titled_in_every_block(unsigned blocks, const std::string& name, const char* mark = "SC") {
    Bytes file = mcs_save(blocks, name, "\x83\x65\x83\x58\x83\x67");
    for (unsigned k = 0; k < blocks; ++k) {
        std::uint8_t* block = file.data() + T_FRAME + k * T_BLOCK;
        block[0] = static_cast<std::uint8_t>(mark[0]);
        block[1] = static_cast<std::uint8_t>(mark[1]);
        block[2] = 0x11;
        block[3] = static_cast<std::uint8_t>(blocks);
    }
    return file;
}

class SavesTest : public CardRunTest {
protected:
    RunResult qor(std::vector<std::string> args) {
        Program p = program;
        if (std::find(args.begin(), args.end(), "diff") == args.end()) {
            p.binary = QOR_BINARY;  // the formats are the same on every link; the link's own tests are elsewhere
        }
        p.args = std::move(args);
        p.args.insert(p.args.end(), {"--flame=0", "--wait=0"});
        std::remove(program.path("trace").c_str());
        return p.run("");
    }
    RunResult save_tool(std::vector<std::string> args) {
        Program p = program;
        p.binary = QOR_SAVE_BINARY;
        p.args = std::move(args);
        return p.run("");
    }
    // The save at `first` on the card, as MCS would hold its blocks.
    Bytes blocks_on_card(unsigned first) {
        const Bytes card = card_bytes();
        Bytes data;
        for (unsigned b = first;;) {
            data.insert(data.end(), card.begin() + b * T_BLOCK, card.begin() + (b + 1) * T_BLOCK);
            const std::uint8_t link = card[b * T_FRAME + 8];
            if (link == 0xFF) return data;
            b = link + 1U;
        }
    }
};

// Export then import, through each single-save format, of saves shaped as
// real ones are: the blocks come back byte for byte.
TEST_F(SavesTest, EverySaveExportWritesImportsAgain) {
    struct Case {
        const char* what;
        Bytes save;
    };
    const Case cases[] = {
        {"a title frame in every block", titled_in_every_block(6, "BISLPS-00001SIX")},
        {"one block", titled_in_every_block(1, "BASLUS-00002ONE")},
        {"fifteen blocks", titled_in_every_block(15, "BESLES-00003ALL")},
        {"a lower-case mark", titled_in_every_block(3, "BISLPM-00004LOW", "sc")},
    };
    for (const Case& c : cases) {
        const std::string name(c.save.begin() + 10, std::find(c.save.begin() + 10, c.save.begin() + 31, 0));
        for (const std::string& out : {std::string("x.mcs"), std::string("x.psx"), std::string("MC_ONE.DAT"), name}) {
            put_card(CardImage::formatted());
            write_file(program.path("in.mcs"), c.save);
            ASSERT_EQ(qor({"import", "--yes", "in.mcs"}).status, 0) << c.what;
            const RunResult exported = qor({"export", "--force", "1", out});  // each case over the last one
            ASSERT_EQ(exported.status, 0) << c.what << " " << out << exported.err;
            EXPECT_EQ(save_tool({"info", out}).status, 0) << c.what << " " << out;
            put_card(CardImage::formatted());
            const RunResult imported = qor({"import", "--yes", out});
            ASSERT_EQ(imported.status, 0) << c.what << " " << out << ": " << imported.err;
            EXPECT_TRUE(blocks_on_card(1) == Bytes(c.save.begin() + T_FRAME, c.save.end())) << c.what << " " << out;
        }
    }
}

// A broken save is broken for both programs: qor import refuses it before
// any card write (status 4), qor-save info lists the fault (4) and convert
// refuses it (4).
TEST_F(SavesTest, OneVerdictOnABrokenSave) {
    struct Case {
        const char* what;
        std::function<void(Bytes*)> spoil;
        const char* says;
    };
    const Case cases[] = {
        {"a wrong checksum", [](Bytes* f) { (*f)[127] ^= 0x5A; }, "bad checksum in the first frame"},
        {"the first frame ends the save early",
         [](Bytes* f) {
             (*f)[8] = 0xFF;
             (*f)[9] = 0xFF;
             (*f)[127] = frame_xor(f->data());
         },
         "its first frame ends the save after one block"},
        {"a size field of another length",
         [](Bytes* f) {
             (*f)[5] = 0x20;
             (*f)[127] = frame_xor(f->data());
         },
         "size field 8192 disagrees with 2 blocks"},
    };
    for (const Case& c : cases) {
        Bytes file = mcs_save(2, "BESLES-00001BROKEN", "T");
        c.spoil(&file);
        write_file(program.path("broken.mcs"), file);
        put_card(sample_card());
        const RunResult import = qor({"import", "--yes", "broken.mcs"});
        EXPECT_EQ(import.status, 4) << c.what;
        EXPECT_NE(import.err.find(c.says), std::string::npos) << c.what << ": " << import.err;
        EXPECT_EQ(card_bytes(), sample_card().bytes) << c.what;
        EXPECT_TRUE(writes().empty()) << c.what;
        const RunResult info = save_tool({"info", "--json", "broken.mcs"});
        EXPECT_EQ(info.status, 4) << c.what;
        EXPECT_NE(info.out.find(c.says), std::string::npos) << c.what << ": " << info.out;
        const RunResult convert = save_tool({"convert", "--force", "broken.mcs", "MC_ONE.DAT"});
        EXPECT_EQ(convert.status, 4) << c.what;
        EXPECT_NE(convert.err.find(c.says), std::string::npos) << c.what << ": " << convert.err;
    }
}

// The default file of an export: the save's name with control bytes, bytes
// above 0x7E, path separators and a leading dot replaced.
TEST_F(SavesTest, ExportedFileNamesAreNamesPeopleExpect) {
    struct Case {
        std::string name;
        std::string file;
    };
    const Case cases[] = {
        {"\x1b[2J", "_[2J.mcs"},
        {"\x1b]2;x\x07", "_]2;x_.mcs"},
        {"A\rB\x7f", "A_B_.mcs"},
        {".", "_.mcs"},
        {"..", "_..mcs"},
        {"a/b\\c", "a_b_c.mcs"},
        {"BESLES-01234GAME", "BESLES-01234GAME.mcs"},
    };
    for (const Case& c : cases) {
        CardImage card = CardImage::formatted();
        card.set_entry(1, 0x51, 0xFF, 0xFF, c.name);
        put_card(card);
        for (const std::string& f : file_names(program.dir)) {
            if (f.size() > 4 && f.substr(f.size() - 4) == ".mcs") std::remove(program.path(f).c_str());
        }
        const RunResult r = qor({"export", "1"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(file_exists(program.path(c.file))) << c.file;
    }
}

// The title shows behind "sc" as behind "SC" in list, list --json and
// qor-save info.
TEST_F(SavesTest, ATitleBehindALowerCaseMarkIsShown) {
    CardImage card = CardImage::formatted();
    card.set_entry(1, 0x51, 0xFF, 0xFF, "BASLUS-00001LOW");
    card.set_title(1, "LOWER TITLE");
    card.block(1)[0] = 's';
    card.block(1)[1] = 'c';
    put_card(card);
    EXPECT_NE(qor({"list"}).out.find("LOWER TITLE"), std::string::npos);
    EXPECT_NE(qor({"list", "--json"}).out.find("\"title\":\"LOWER TITLE\""), std::string::npos);
    EXPECT_NE(save_tool({"info", "card.mcr"}).out.find("LOWER TITLE"), std::string::npos);
}

// A raw save whose file name is no save's name says what it is and how to
// import it; --as imports it under a save's name; a card file says it is a
// card and --save takes one save off it.
TEST_F(SavesTest, FilesThatAreNoSaveSayHowTheyGoOn) {
    const Bytes mcs = mcs_save(1, "BASLUS-00067DRAX01", "T");
    const Bytes raw(mcs.begin() + T_FRAME, mcs.end());
    write_file(program.path("something.mcd"), raw);
    put_card(CardImage::formatted());
    RunResult r = qor({"import", "--yes", "something.mcd"});
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find("a raw save of 1 block"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("qor import --as NAME something.mcd"), std::string::npos) << r.err;
    EXPECT_EQ(qor({"import", "--yes", "--as", "not a name", "something.mcd"}).status, 64);
    EXPECT_TRUE(writes().empty());
    r = qor({"import", "--yes", "--as", "BASLUS-00067DRAX01", "something.mcd"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(card_bytes()[T_FRAME], 0x51);
    EXPECT_TRUE(blocks_on_card(1) == raw);

    CardImage with = sample_card();
    const std::string mark = "123-456-STD";
    Bytes gme(mark.begin(), mark.end());
    gme.resize(3904 + T_CARD, 0);
    std::copy(with.bytes.begin(), with.bytes.end(), gme.begin() + 3904);
    write_file(program.path("card.gme"), gme);
    put_card(CardImage::formatted());
    r = qor({"import", "--yes", "card.gme"});
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find("a whole card (DexDrive card), not one save: qor import --save N card.gme"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("qor restore card.gme"), std::string::npos) << r.err;
    r = qor({"import", "--yes", "--save", "BISLPS-00002B", "card.gme"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(blocks_on_card(1) == [&] {
        Bytes b;
        for (unsigned block : {3U, 7U, 12U}) b.insert(b.end(), with.block(block), with.block(block) + T_BLOCK);
        return b;
    }());
}

// Chains as they are on worn cards, as list, export and qor-save info see
// them: a loop back to a block other than the first and to the first, a
// chain into a free block after one block and after two (the save listed
// as its first block, the others as its parts), two chains through one
// block, a deleted save beside free blocks.
TEST_F(SavesTest, BrokenChainsAreNamedWhereTheyBreak) {
    CardImage card = CardImage::formatted();
    card.set_entry(1, 0x51, 1, 0x00, "BASLUS-00001LOOP");  // 1 -> 2 -> 3 -> 2
    card.set_entry(2, 0x52, 2, 0x00);
    card.set_entry(3, 0x53, 1, 0x00);
    card.set_entry(5, 0x51, 5, 0x00, "BASLUS-00002FREE");   // 5 -> 6, which is free
    card.set_entry(7, 0x51, 7, 0x00, "BASLUS-00003SHARE");  // 7 -> 8, and 9 -> 8
    card.set_entry(8, 0x53, 0xFF, 0xFF);
    card.set_entry(9, 0x51, 7, 0x00, "BASLUS-00004SHARE");
    card.set_entry(10, 0xA1, 0xFF, 0xFF, "BASLUS-00005GONE");
    card.set_entry(11, 0x51, 11, 0x00, "BASLUS-00006FIRST");  // 11 -> 12 -> 11
    card.set_entry(12, 0x52, 10, 0x00);
    card.set_entry(13, 0x51, 13, 0x00, "BASLUS-00007TWO");  // 13 -> 14 -> 15, which is free
    card.set_entry(14, 0x52, 14, 0x00);
    put_card(card);
    const RunResult exported = qor({"export", "1", "loop.mcs"});
    EXPECT_EQ(exported.status, 32) << exported.err;
    EXPECT_NE(exported.err.find("Broken chain of blocks"), std::string::npos) << exported.err;
    const RunResult info = save_tool({"info", "--json", "card.mcr"});
    EXPECT_EQ(info.status, 4);
    EXPECT_NE(info.out.find("broken chain of blocks after block 3: a link back to a block of the save"),
              std::string::npos)
        << info.out;
    const RunResult listed = qor({"list"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    for (const char* line : {" 5  save      1 block   BASLUS-00002FREE", "a link into a free or deleted block",
                             " 8  part of the save at block 7\n", " 6  free\n",
                             "10  free (a deleted save's: BASLUS-00005GONE; qor undelete 10 may bring it back)\n",
                             // A loop back to the first block; two blocks before a break: the
                             // save is its first block, the others its parts.
                             "11  save      1 block   BASLUS-00006FIRST  \n    fault: broken chain of blocks after "
                             "block 12: a link back to a block of the save\n12  part of the save at block 11\n",
                             "13  save      1 block   BASLUS-00007TWO  \n    fault: broken chain of blocks after "
                             "block 14: a link into a free or deleted block\n14  part of the save at block 13\n"}) {
        EXPECT_NE(listed.out.find(line), std::string::npos) << line << "\n" << listed.out;
    }
}

// qor diff FILE: the card's saves against a file's, the same words and
// statuses as qor-save diff, reading only the directory, the titles and the
// blocks of the saves that pair by name and block count.
TEST_F(SavesTest, DiffComparesTheCardWithAFileReadingOnlyWhatItMust) {
    put_card(sample_card());
    write_file(program.path("same.mcr"), sample_card().bytes);
    RunResult r = qor({"diff", "same.mcr"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "3 the same, 0 added, 0 removed, 0 changed\n");
    CardImage other = sample_card();
    other.block(7)[300] ^= 1;
    write_file(program.path("other.mcr"), other.bytes);
    r = qor({"diff", "--json", "other.mcr"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("\"changed\":[{\"name\":\"BISLPS-00002B\""), std::string::npos) << r.out;
    EXPECT_EQ(r.out.rfind("{\"same\":2,", 0), 0U) << r.out;
    // One save of another length: nothing but directory and title frames read.
    write_file(program.path("two.mcs"), mcs_save(2, "BISLPS-00001A", "T"));
    r = qor({"diff", "two.mcs"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "~ BISLPS-00001A  (1 block -> 2 blocks)\n- BISLPS-00002B  (3 blocks)\n- BISLPS-00003C  (2 blocks)\n"
              "0 the same, 0 added, 2 removed, 1 changed\n")
        << r.out;
    for (const std::string& line : trace()) {
        const unsigned a = trace_address(line);
        EXPECT_TRUE(a <= 15 || a == 64 || a == 3 * 64 || a == 9 * 64) << line;
    }
}

}  // namespace

namespace {

// Names as real cards hold them: a product code with a P or an underscore
// where the dash goes, the game's text after a space. Each goes through
// export and import in every save format (the raw save named by its
// name), shows its region and code in info and list, and split places it
// by its code with a dash; a name with no code goes on the numbered card.
TEST_F(SavesTest, RealShapedNamesRoundTripAndArePlacedByTheirCode) {
    struct Case {
        const char* name;
        const char* code;  // as the devices read it
    };
    const Case cases[] = {
        {"BESLES-01726 BBLIT", "SLES-01726"}, {"BASLUSP00892SAVE", "SLUS-00892"}, {"BESLES_01182CHSv1", "SLES-01182"},
        {"BASLUS-00859 DUKES", "SLUS-00859"}, {"BESLES-02906 0", "SLES-02906"},   {"BISLPS-00001PLAIN", "SLPS-00001"},
    };
    for (const Case& c : cases) {
        put_card(CardImage::formatted());
        write_file(program.path("in.mcs"), mcs_save(1, c.name, "T"));
        ASSERT_EQ(qor({"import", "--yes", "in.mcs"}).status, 0) << c.name;
        const RunResult listed = qor({"list", "--json"});
        EXPECT_NE(listed.out.find(std::string("\"product\":\"") + c.code + "\""), std::string::npos)
            << c.name << ": " << listed.out;
        for (const std::string& out : {std::string("x.mcs"), std::string("x.psx"), std::string(c.name)}) {
            const RunResult exported = qor({"export", "--force", "1", out});
            ASSERT_EQ(exported.status, 0) << c.name << " into " << out << ": " << exported.err;
            const RunResult info = save_tool({"info", "--json", out});
            EXPECT_EQ(info.status, 0) << c.name << " " << out << ": " << info.err;
            EXPECT_NE(info.out.find(std::string("\"product\":\"") + c.code + "\""), std::string::npos) << info.out;
            put_card(CardImage::formatted());
            const RunResult imported = qor({"import", "--yes", out});
            ASSERT_EQ(imported.status, 0) << c.name << " from " << out << ": " << imported.err;
            EXPECT_NE(qor({"list"}).out.find(c.name), std::string::npos) << c.name << " from " << out;
        }
        // A raw save named by another tool imports under its name.
        Bytes raw = mcs_save(1, c.name, "T");
        raw.erase(raw.begin(), raw.begin() + T_FRAME);
        write_file(program.path("downloaded.bin"), raw);
        put_card(CardImage::formatted());
        EXPECT_EQ(qor({"import", "--yes", "--as", c.name, "downloaded.bin"}).status, 0) << c.name;
        // split places it by its code with a dash.
        std::system(("rm -rf " + program.path("sd")).c_str());
        const RunResult split = save_tool({"split", "card.mcr", "sd", "--layout", "memcardpro"});
        EXPECT_EQ(split.status, 0) << c.name << ": " << split.err;
        EXPECT_TRUE(file_exists(program.path("sd/MemoryCards/") + c.code + "/" + c.code + "-1.mcd"))
            << c.name << ": " << split.out;
    }
    // No code at all: on the numbered card, said.
    put_card(CardImage::formatted());
    write_file(program.path("odd.mcs"), mcs_save(1, "BASLUSX00892ODD", "T"));
    ASSERT_EQ(qor({"import", "--yes", "odd.mcs"}).status, 0);
    std::system(("rm -rf " + program.path("sd")).c_str());
    const RunResult split = save_tool({"split", "card.mcr", "sd", "--layout", "sd2psx"});
    EXPECT_EQ(split.status, 0) << split.err;
    EXPECT_NE(split.err.find("BASLUSX00892ODD: its name carries no product code: put on the numbered card-1"),
              std::string::npos)
        << split.err;
    EXPECT_TRUE(file_exists(program.path("sd/MemoryCards/PS1/Card1/Card1-1.mcd")));
    // A name a card holds that no file can carry: export as a raw save says
    // so at once and writes nothing.
    write_file(program.path("slash.mcs"), mcs_save(1, "BESLES-01234A/B", "T"));
    put_card(CardImage::formatted());
    ASSERT_EQ(qor({"import", "--yes", "slash.mcs"}).status, 0);
    const RunResult raw = qor({"export", "1", "BESLES-01234AB"});
    EXPECT_EQ(raw.status, 4) << raw.err;
    EXPECT_NE(raw.err.find("no raw save's file can carry this name"), std::string::npos) << raw.err;
    EXPECT_FALSE(file_exists(program.path("BESLES-01234AB")));
}

// export --all writes every save as export names it; backup - and
// restore - copy one card onto another through a pipe.
TEST_F(SavesTest, EverySaveIntoAFolderAndACardThroughAPipe) {
    put_card(sample_card());
    const RunResult all = qor({"export", "--all", "out"});
    EXPECT_EQ(all.status, 0) << all.err;
    for (const char* name : {"BISLPS-00001A", "BISLPS-00002B", "BISLPS-00003C"}) {
        EXPECT_TRUE(file_exists(program.path("out/") + name + ".mcs")) << name;
        EXPECT_NE(all.out.find(std::string("out/") + name + ".mcs"), std::string::npos);
    }
    EXPECT_EQ(qor({"export", "--all", "out"}).status, 4) << "files there already, without --force";
    EXPECT_EQ(qor({"export", "--all", "--force", "out"}).status, 0);
    write_file(program.path("other.mcr"), CardImage::formatted().bytes);
    Program pipe = program;
    pipe.binary = "/bin/sh";
    pipe.args = {"-c", std::string(QOR_BINARY) + " backup - | QOR_CARD=other.mcr " + QOR_BINARY + " restore --yes -"};
    const RunResult piped = pipe.run("");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(read_file(program.path("other.mcr")), sample_card().bytes);
}

}  // namespace

namespace {

// A save of the card that cannot be compared (its chain broken) leaves
// the answer open: qor diff says so and does not say "the same".
TEST_F(SavesTest, DiffWithABrokenSaveOnTheCardIsNoAnswer) {
    CardImage card = CardImage::formatted();
    card.set_entry(2, 0x51, 5, 0x00, "BESLES-00002BROKEN");  // links into a free block
    put_card(card);
    write_file(program.path("blank.mcr"), CardImage::formatted().bytes);
    const RunResult r = qor({"diff", "blank.mcr"});
    EXPECT_EQ(r.status, 32) << r.out << r.err;
    EXPECT_NE(r.err.find("the card's save at block 2: not compared"), std::string::npos) << r.err;
}

}  // namespace
