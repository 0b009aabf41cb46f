// The command line end to end: each verb on the simulated card (and, in the
// tree that tests through it, on the Arduino reader's back end over its
// fake), the same card image and files as the dialogue's command for the
// same work, the refusals, the progress bar at a terminal, and restore
// --changed writing only the frames that differ.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "tests/support/card_run.h"

namespace {

Bytes mcs(const std::string& name, unsigned blocks) { return mcs_save(blocks, name, "T"); }

// Each verb runs as a process of its own against the card file the fixture keeps, so a test can
// chain verbs and look at the card image between them.
class CliTest : public CardRunTest {
protected:
    // Works on a copy of the fixture's program, so the arguments of one call do not stay for the
    // next. The pace options go after the caller's own arguments, one as --flame=0 and one as two
    // words, so both spellings are parsed on each run. The old trace is removed first, so that the
    // frames seen afterwards belong to this run alone.
    RunResult verb(const std::vector<std::string>& args, const std::string& input = "") {
        Program p = program;
        p.args = args;
        p.args.push_back("--flame=0");
        p.args.push_back("--wait");
        p.args.push_back("0");
        std::remove(program.path("trace").c_str());
        return p.run(input);
    }
};

// The steps share one card and their order matters: the backup is taken while the card is still
// the sample, so that the restore near the end can bring it back after the delete and the import.
TEST_F(CliTest, EachVerbDoesItsWork) {
    put_card(sample_card());
    RunResult r = verb({"list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" 1  save      1 block   BISLPS-00001A"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" 7  part of the save at block 3\n"), std::string::npos) << r.out;
    r = verb({"list", "--json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("{\"block\":3,\"name\":\"BISLPS-00002B\",\"region\":\"Japan\",\"product\":\"SLPS-00002\","
                         "\"blocks\":3,"),
              std::string::npos)
        << r.out;
    // The sample card holds three saves, so three newlines also prove that no heading or total is
    // printed with --json.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << "one line a save";

    EXPECT_EQ(verb({"backup", "card.gme"}).status, 0);
    const Bytes gme = read_file(program.path("card.gme"));
    // The suffix alone picks the format. A .gme is a 3904-byte header and then the raw card, which
    // is why the comparison starts at that offset.
    ASSERT_EQ(gme.size(), 3904 + T_CARD);
    EXPECT_TRUE(std::equal(gme.begin() + 3904, gme.end(), sample_card().bytes.begin()));

    EXPECT_EQ(verb({"export", "BISLPS-00002B", "b.psx"}).status, 0);
    // A 54-byte header and the three data blocks: 54 + 3 x 8192 = 24630 bytes.
    EXPECT_EQ(read_file(program.path("b.psx")).size(), 54 + 3 * T_BLOCK);
    // With no file given, the name is made from that of the save starting at block 9, with .mcs
    // added.
    EXPECT_EQ(verb({"export", "9"}).status, 0);
    EXPECT_TRUE(file_exists(program.path("BISLPS-00003C.mcs")));

    EXPECT_EQ(verb({"delete", "--yes", "BISLPS-00002B"}).status, 0);
    EXPECT_EQ(verb({"list"}).out.find("BISLPS-00002B"), std::string::npos);
    write_file(program.path("x.mcs"), mcs("BESLES-00001XX", 2));
    EXPECT_EQ(verb({"import", "x.mcs", "--yes"}).status, 0);
    EXPECT_NE(verb({"list"}).out.find("BESLES-00001XX"), std::string::npos);

    // Equality of the whole image shows that the header was dropped and that both the delete and
    // the import before it are gone.
    EXPECT_EQ(verb({"restore", "--yes", "card.gme"}).status, 0);
    EXPECT_EQ(card_bytes(), sample_card().bytes);
    EXPECT_EQ(verb({"format", "--yes"}).status, 0);
    EXPECT_EQ(card_bytes(), CardImage::formatted().bytes);
}

// A verb and the dialogue's command, for the same work, leave the same card
// image and the same files.
TEST_F(CliTest, AVerbAndTheDialoguesCommandLeaveTheSameCard) {
    struct Case {
        std::vector<std::string> args;
        // The lines typed to the dialogue; the first character is the number of its command.
        const char* answers;
        const char* file;  // the file both leave, if any
    };
    const Case cases[] = {
        {{"export", "3", "MC_ONE.DAT"}, "1\n3\n\n", "MC_ONE.DAT"},
        {{"backup", "MC_ALL.DAT"}, "5\n\n", "MC_ALL.DAT"},
        {{"delete", "--yes", "3"}, "7\n3\n\n", nullptr},
        {{"format", "--yes"}, "8\n\n", nullptr},
        {{"import", "--yes", "MC_ONE.DAT"}, "2\n\n", nullptr},
        {{"restore", "--yes", "MC_ALL.DAT"}, "6\n\n", nullptr},
    };
    // A card unlike the sample, for the two commands that write from a file: restoring the sample
    // onto itself would show nothing.
    CardImage other = CardImage::formatted();
    other.set_entry(1, 0x51, 0xFF, 0xFF, "BISLPS-00002B");  // replaced by the import
    other.fill_block(1, 9);
    for (const Case& c : cases) {
        // Commands 2 and 6 read a file, so they need one prepared; the others start from the
        // sample card.
        const bool imports = c.answers[0] == '2' || c.answers[0] == '6';
        Bytes images[2];
        Bytes files[2];
        // Way 0 is the dialogue and way 1 the verb; both start from the same card and files.
        for (int way = 0; way < 2; ++way) {
            put_card(imports ? other : sample_card());
            if (imports) {
                // MC_ALL.DAT is simply the raw image, but MC_ONE.DAT has to be exported from a
                // card. The sample therefore takes the card's place for one run of the dialogue,
                // whichever way is being tested.
                write_file(program.path("MC_ALL.DAT"), sample_card().bytes);
                Program dialogue_program = program;
                CardImage source = sample_card();
                write_file(program.path("card.mcr"), source.bytes);
                ASSERT_EQ(program.run(dialogue("1\n3\n\n")).status, 0);
                // The export above needed the sample in place; without this the import or restore
                // would run on that card instead.
                put_card(other);
            } else {
                // Without this the second way could pass on the file the first one left behind.
                std::remove(program.path("MC_ONE.DAT").c_str());
                std::remove(program.path("MC_ALL.DAT").c_str());
            }
            const RunResult r = way == 0 ? run(c.answers) : verb(c.args);
            EXPECT_EQ(r.status, 0) << c.answers << r.err;
            images[way] = card_bytes();
            if (c.file != nullptr) files[way] = read_file(program.path(c.file));
        }
        EXPECT_EQ(images[0], images[1]) << c.answers;
        // Where a case names no file both sides are empty and this holds trivially.
        EXPECT_EQ(files[0], files[1]) << c.answers;
    }
}

TEST_F(CliTest, RefusalsSayWhyAndLeaveTheCardAsItWas) {
    put_card(sample_card());
    write_file(program.path("good.mcs"), mcs("BESLES-00001GOOD", 1));
    Bytes broken = mcs("BESLES-00001BAD", 3);
    broken.resize(broken.size() - 100);  // cut inside its last block
    write_file(program.path("broken.mcs"), broken);
    write_file(program.path("big.mcs"), mcs("BESLES-00001BIG", 9));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"format"}, 64, "qor: format writes the card and standard input is no terminal to ask: give --yes"},
        {{"import", "--yes", "good.mcs", "broken.mcs"}, 4, "qor: broken.mcs: an MCS save cut short"},
        {{"import", "--yes", "good.mcs", "big.mcs"},
         16,
         "qor: big.mcs: needs 9 blocks, the card has 8 free for it (the 2 files need 10 blocks in all, the card "
         "has 9 free); nothing was written"},
        {{"delete", "--yes", "BISLPS-99999NONE"}, 8, "qor: BISLPS-99999NONE: no save of that name on the card"},
        {{"export", "4"}, 8, "qor: Not top of data"},
        {{"export", "7"},
         8,
         "qor: block 7: not a save's first block: it is block 2 of BISLPS-00002B, which begins at block 3"},
        {{"delete", "--yes", "12"}, 8, "qor: block 12: not a save's first block: it is block 3 of BISLPS-00002B"},
        {{"export", "1", "x.gme"}, 64, "qor: cannot tell a save format from the name x.gme"},
        {{"backup", "x.mcs"}, 64, "qor: cannot tell a card format from the name x.mcs"},
        {{"restore", "--yes", "good.mcs"},
         4,
         "qor: good.mcs: one save (MCS save), not a card: qor import good.mcs puts it on the card"},
        {{"list", "extra"}, 64, "qor: list takes no arguments"},
        {{"frobnicate"}, 64, "qor: unknown verb 'frobnicate'"},
        {{"list", "--wait", "300"}, 64, "qor: --wait takes a number from 0 to 255, not '300'"},
        {{"list", "--wait", "256"}, 64, "qor: --wait takes a number from 0 to 255, not '256'"},
        {{"delete", "--yes", "16"}, 64, "qor: SAVE is a first block 1 to 15 or a name, not 16"},
        {{"export", "--json", "1"}, 64, "qor: --json goes with list, diff, probe and history"},
        {{"--version", "extra"}, 64, "qor: --version stands alone: qor --version"},
        {{"list", "--tries", "-1"}, 64, "qor: --tries takes a number from 0 (for ever) to 1000000, not '-1'"},
    };
    for (const Case& c : cases) {
        const RunResult r = verb(c.args);
        std::string what;
        for (const std::string& a : c.args) what += a + " ";
        EXPECT_EQ(r.status, c.status) << what << r.err;
        EXPECT_EQ(r.err.rfind(c.err, 0), 0U) << what << ": " << r.err;
        EXPECT_EQ(r.out, "") << what;
        EXPECT_EQ(card_bytes(), sample_card().bytes) << what;
        EXPECT_TRUE(writes().empty()) << what;
    }
    // Help names every verb; a verb's help its own.
    const RunResult help = verb({"--help"});
    for (const char* v : {"list", "backup", "restore", "export", "import", "delete", "format"}) {
        EXPECT_NE(help.out.find(std::string("  ") + v), std::string::npos) << v;
    }
    EXPECT_EQ(verb({"import", "--help"}).out.rfind("Usage: qor import FILE...\n", 0), 0U);
}

// The verb table speaks for every place that names the verbs: an option a
// verb does not take is refused by name, the manual's synopsis is the
// table's, and the bash completion offers what the table says.
TEST_F(CliTest, TheVerbTableIsTheOneListOfVerbsAndTheirOptions) {
    RunResult r = verb({"export", "--changed", "1"});
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.err.rfind("qor: --changed goes with restore", 0), 0U) << r.err;
    r = verb({"backup", "--as", "X"});
    EXPECT_EQ(r.err.rfind("qor: --as goes with import", 0), 0U) << r.err;

    Program synopsis = program;
    synopsis.args = {"--synopsis"};
    const std::string table = synopsis.run("").out;
    const Bytes page = read_file(std::string(QOR_SOURCE_DIR) + "/man/qor.1");
    const std::string manual(page.begin(), page.end());
    const std::size_t from = manual.find(".SH SYNOPSIS\n");
    ASSERT_NE(from, std::string::npos);
    EXPECT_EQ(manual.substr(from, manual.find(".SH DESCRIPTION") - from), table);
    for (const char* v : {"list", "diff", "backup", "restore", "export", "import", "delete", "format", "history"})
        EXPECT_NE(table.find(std::string(".B qor ") + v + "\n"), std::string::npos) << v;

    // The completions, each sourced into bash with its program first on PATH.
    const auto completion = [&](const std::string& binary, const std::string& script, const std::string& function,
                                const std::string& words, int at) {
        Program bash = program;
        bash.binary = "/bin/bash";
        bash.args = {"-c", "PATH='" + binary.substr(0, binary.rfind('/')) + "':$PATH; source '" +
                               std::string(QOR_SOURCE_DIR) + "/completion/" + script + "'; COMP_WORDS=(" + words +
                               "); COMP_CWORD=" + std::to_string(at) + "; " + function + "; echo \"${COMPREPLY[*]}\""};
        return bash.run("").out;
    };
    const auto complete = [&](const std::string& words, int at) {
        return completion(QOR_BINARY, "qor", "_qor", words, at);
    };
    EXPECT_EQ(complete("qor rest", 1), "restore\n");
    EXPECT_EQ(complete("qor restore --ch", 2), "--changed\n");
    EXPECT_EQ(complete("qor export --ch", 2), "\n") << "export takes no --changed";
    EXPECT_EQ(complete("qor import --a", 2), "--ack --as\n");
    EXPECT_EQ(complete("qor --tries ''", 2), "\n") << "a value follows --tries";
    // qor-save's, with the formats it writes as its help names them.
    const auto complete_save = [&](const std::string& words, int at) {
        return completion(QOR_SAVE_BINARY, "qor-save", "_qor_save", words, at);
    };
    EXPECT_EQ(complete_save("qor-save conv", 1), "convert\n");
    EXPECT_EQ(complete_save("qor-save convert --to m", 3), "mcs\n");
    EXPECT_EQ(complete_save("qor-save split --la", 2), "--layout\n");
}

// A batch is planned by the import's own name rule (all the name bytes,
// those after the NUL too): a save equal to one on the card only up to the
// NUL replaces nothing, so a batch that then does not fit is refused before
// any frame is written; one whose bytes all match replaces it.
TEST_F(CliTest, ABatchOfImportsIsPlannedByTheImportsOwnNameRule) {
    // The length is given because the constructor would otherwise stop at the NUL: 15 characters,
    // the NUL and the X make 17.
    const std::string on_card("BISLPS-00001AAA\0X", 17);
    CardImage card = CardImage::formatted();
    card.set_entry(1, 0x51, 1, 0x00, on_card);
    card.set_entry(2, 0x53, 0xFF, 0xFF, on_card);
    // One save fills blocks 3 to 14. A link counts blocks from 0, so the value b in block b's
    // entry leads to block b + 1: block 3 holds 3 and goes on to block 4. With blocks 1 and 2
    // taken by the other save, only block 15 is free.
    for (unsigned b = 3; b <= 14; ++b) {
        card.set_entry(b,
                       b == 3    ? 0x51
                       : b == 14 ? 0x53
                                 : 0x52,
                       b == 14 ? 0xFF : static_cast<std::uint8_t>(b), 0x00, "BISLPS-00002BIG");
    }
    write_file(program.path("one.mcs"), mcs("BESLES-00001ONE", 1));
    // With Y nothing is replaced: one.mcs takes block 15 and two.mcs finds 0 free. With X the two
    // blocks of the old save count as free for two.mcs, and the batch fits exactly.
    for (const char last : {'Y', 'X'}) {
        put_card(card);
        write_file(program.path("two.mcs"), mcs(std::string("BISLPS-00001AAA\0", 16) + last, 2));
        const RunResult r = verb({"import", "--yes", "one.mcs", "two.mcs"});
        if (last == 'Y') {
            EXPECT_EQ(r.status, 16) << r.err;
            EXPECT_EQ(r.err.rfind("qor: two.mcs: needs 2 blocks, the card has 0 free for it", 0), 0U) << r.err;
            EXPECT_EQ(card_bytes(), card.bytes);
            EXPECT_TRUE(writes().empty());
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            const Bytes now = card_bytes();
            // Frame b of the card is the directory entry of block b, and its first byte is the
            // state. Block 15 is used because one.mcs goes first, while blocks 1 and 2 are still
            // held.
            EXPECT_EQ(now[15 * T_FRAME], 0x51) << "one.mcs on the free block 15";
            EXPECT_EQ(now[1 * T_FRAME], 0x51) << "two.mcs on the blocks it replaced";
            // The name starts at byte 10 of the entry, so its 17th byte, the one after the NUL, is
            // at 10 + 16 = 26.
            EXPECT_EQ(now[1 * T_FRAME + 26], 'X');
        }
    }
}

// --changed reads every frame and writes only those that differ.
TEST_F(CliTest, RestoreChangedWritesOnlyTheFramesThatDiffer) {
    const CardImage card = sample_card();
    write_file(program.path("want.mcr"), card.bytes);
    CardImage nearly = card;
    // Frames 100 and 700 are data, in blocks 1 and 10 at 64 frames a block; the entry of block 5
    // is frame 5. One changed byte is enough to make a frame differ.
    nearly.frame(100)[7] ^= 1;
    nearly.frame(700)[0] ^= 0x80;
    nearly.directory(5)[0] = 0x52;
    put_card(nearly);
    const RunResult r = verb({"restore", "want.mcr", "--changed", "--yes"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "wrote 3 of 1024 frames\n");
    EXPECT_EQ(card_bytes(), card.bytes);
    std::vector<unsigned> written;
    for (const std::string& line : writes()) written.push_back(trace_address(line));
    // Comparing the whole list checks the ascending order too, and that no other frame was
    // written.
    EXPECT_EQ(written, (std::vector<unsigned>{5, 100, 700}));
}

// Each write verb sends only the frame commands its safety needs: the
// card's frames read once (the journal's old bytes, the directory a name
// was found in), and written and read back only where they change; --all
// writes every frame.
TEST_F(CliTest, AWriteVerbReadsEachFrameOnceAndWritesOnlyWhatChanges) {
    const CardImage card = sample_card();
    write_file(program.path("want.mcr"), card.bytes);
    CardImage nearly = card;
    nearly.frame(100)[7] ^= 1;
    nearly.frame(700)[0] ^= 0x80;
    const bool verified = !on_sim_link();  // every written frame read back
    struct Case {
        const char* what;
        CardImage before;
        std::vector<std::string> args;
        unsigned reads;  // besides the read-backs
        std::vector<unsigned> written;
    };
    const Case cases[] = {
        {"restore, two frames differ", nearly, {"restore", "want.mcr"}, 1024, {100, 700}},
        {"restore of the card it holds", card, {"restore", "want.mcr"}, 1024, {}},
        {"format of a formatted card", CardImage::formatted(), {"format"}, 1024, {}},
        // The directory once for the name, the save's three blocks' frames
        // once, and (it writes block 12, above the half) the capacity
        // check's one frame: the partner of a directory frame it knows.
        {"delete by name", card, {"delete", "BISLPS-00002B"}, 15 + 3 * 64 + 1, {3, 7, 12}},
    };
    for (const Case& c : cases) {
        put_card(c.before);
        // A card new to the library: no history of it to tell it by.
        std::system(("rm -rf " + program.dir + ".library").c_str());
        std::vector<std::string> args = c.args;
        args.emplace_back("--yes");
        const RunResult r = verb(args);
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        std::vector<unsigned> written;
        std::size_t reads = 0;
        for (const std::string& line : trace()) {
            if (line.rfind("W ", 0) == 0) written.push_back(trace_address(line));
            reads += line.rfind("R ", 0) == 0 ? 1U : 0U;
        }
        EXPECT_EQ(reads, c.reads + (verified ? written.size() : 0)) << c.what;
        std::vector<unsigned> frames = written;
        frames.erase(std::remove_if(frames.begin(), frames.end(), [](unsigned a) { return a >= 16; }), frames.end());
        if (std::string(c.what) == "delete by name") {
            EXPECT_EQ(frames, c.written) << c.what << ": the directory frames it frees";
        } else {
            EXPECT_EQ(written, c.written) << c.what;
        }
    }
    put_card(card);
    EXPECT_EQ(verb({"restore", "want.mcr", "--all", "--yes"}).status, 0);
    EXPECT_EQ(writes().size(), 1024U) << "--all writes every frame";
    EXPECT_EQ(verb({"restore", "want.mcr", "--all", "--changed", "--yes"}).status, 64);
}

// A save the console deleted (its states alone turned) comes back whole by
// its name or its first block; one whose block was reused does not; a cut
// off undelete is taken back by undo.
TEST_F(CliTest, UndeleteBringsBackASaveTheConsoleDeleted) {
    CardImage deleted = sample_card();
    const unsigned chain[] = {3, 7, 12};  // BISLPS-00002B's blocks
    for (const unsigned b : chain) {
        deleted.directory(b)[0] = static_cast<std::uint8_t>(deleted.directory(b)[0] + 0x50);  // 0x5x to 0xAx
        deleted.fix_checksum(b);
    }
    for (const char* save : {"BISLPS-00002B", "3"}) {
        put_card(deleted);
        const RunResult r = verb({"undelete", "--yes", save});
        EXPECT_EQ(r.status, 0) << save << ": " << r.err;
        EXPECT_EQ(card_bytes(), sample_card().bytes) << save;
    }
    CardImage reused = deleted;
    reused.set_entry(7, 0x51, 0xFF, 0xFF, "BESLES-00077NEW");
    put_card(reused);
    const RunResult refused = verb({"undelete", "--yes", "3"});
    EXPECT_EQ(refused.status, 32) << refused.err;
    EXPECT_NE(refused.err.find("block 7 of the deleted save was taken by another save since"), std::string::npos)
        << refused.err;
    EXPECT_EQ(card_bytes(), reused.bytes);
    EXPECT_EQ(verb({"undelete", "--yes", "4"}).status, 8) << "no deleted save begins there";
    put_card(deleted);
    ASSERT_EQ(verb({"undelete", "--yes", "3"}).status, 0);
    ASSERT_EQ(verb({"undo", "--yes"}).status, 0);
    EXPECT_EQ(card_bytes(), deleted.bytes) << "undone as any step";
    // Cut off after its first frame, it is taken back whole.
    put_card(deleted);
    Program cut = program;
    cut.args = {"undelete", "--yes", "3", "--wait=0"};
    kill_as_write_is_stored(&cut, 1);
    ASSERT_EQ(cut.run("").status, 128 + 9);
    EXPECT_NE(card_bytes(), deleted.bytes);
    ASSERT_EQ(verb({"undo", "--yes"}).status, 0);
    EXPECT_EQ(card_bytes(), deleted.bytes) << "the cut-off undelete taken back";
}

// At a terminal: the question, and one progress bar on standard error that
// is cleared at the end; --quiet drops it.
TEST_F(CliTest, AtATerminalItAsksAndShowsAProgressBar) {
    SKIP_UNLESS_POSIX_HOST("a terminal");
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    const std::string socket = "qor-cli-" + std::to_string(getpid());
    const std::string tmux = "tmux -u -L " + socket + " -f /dev/null ";
    const auto pane = [&] {
        std::string screen;
        FILE* p = popen((tmux + "capture-pane -p").c_str(), "r");
        char buffer[4096];
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) screen.append(buffer, n);
        pclose(p);
        return screen;
    };
    const auto wait_for = [&](const std::string& needle) {
        std::string screen;
        for (int i = 0; i < 200 && screen.find(needle) == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            screen = pane();
        }
        return screen;
    };
    put_card(sample_card());
    // A slow restore (FLAME 2) shows the bar while it runs.
    std::system((tmux + "new-session -d -x 120 -y 20 \"cd " + program.dir +
                 " && QOR_CARD=card.mcr QOR_LIBRARY=" + program.dir + ".library " + QOR_BINARY +
                 " restore card.mcr --flame 2 --wait 0; echo QOR-END \\$?; sleep 30\"")
                    .c_str());
    std::string screen = wait_for("Are you sure? [y/N]");
    EXPECT_NE(screen.find("qor: restore card.mcr onto the whole card. Are you sure? [y/N]"), std::string::npos)
        << screen;
    std::system((tmux + "send-keys y Enter").c_str());
    screen = wait_for(" s left");
    // The card's old frames read for the journal, with the time left at
    // the pace so far; the card held the image already, so none is written.
    EXPECT_NE(screen.find("reading the card "), std::string::npos) << screen;
    EXPECT_NE(screen.find("/1024, about "), std::string::npos) << screen;
    screen = wait_for("QOR-END");
    EXPECT_NE(screen.find("QOR-END 0"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("reading the card"), std::string::npos) << "cleared at the end:\n" << screen;
    std::system((tmux + "kill-server 2>/dev/null").c_str());
    // Through a pipe, nothing of it.
    const RunResult piped = verb({"restore", "card.mcr", "--yes"});
    EXPECT_EQ(piped.err, "");
}

}  // namespace

namespace {

// A card image that cannot be written (an immutable file here, as one on
// a read-only file system) is still listed and backed up: the verbs that
// only read open it for reading.
TEST(ReadOnlyImage, IsListedAndBackedUpButNotWritten) {
    if (!on_sim_link()) GTEST_SKIP() << "the simulated card's own image";
    Program p;
    p.binary = QOR_BINARY;
    p.dir = make_temp_dir();
    write_file(p.path("card.mcr"), sample_card().bytes);
    if (std::system(("chattr +i " + p.path("card.mcr") + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "chattr +i is refused here: no file this run cannot write";
    p.args = {"list"};
    const RunResult listed = p.run("");
    p.args = {"backup", "copy.mcr"};
    const RunResult backed = p.run("");
    p.args = {"format", "--yes"};
    const RunResult formatted = p.run("");
    std::system(("chattr -i " + p.path("card.mcr")).c_str());
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("BISLPS-00001A"), std::string::npos);
    EXPECT_EQ(backed.status, 0) << backed.err;
    EXPECT_EQ(read_file(p.path("copy.mcr")), sample_card().bytes);
    EXPECT_NE(formatted.status, 0);
    EXPECT_NE(formatted.err.find("cannot open it for reading and writing"), std::string::npos) << formatted.err;
    EXPECT_EQ(read_file(p.path("card.mcr")), sample_card().bytes);
}

}  // namespace
