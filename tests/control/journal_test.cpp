// The journal of the command line's write verbs, end to end: each write
// verb cut off by SIGKILL at several moments, then resumed or undone, on
// the simulated card and through the Arduino reader's fake (the card ends
// exactly at the new or at the old content); the word every later run says
// and the write verbs it holds back; the library's one backup a content;
// journals that are cut short, spoilt, of another version or of another
// card refused by name with nothing written; history --json read back.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <tuple>

#include "tests/support/card_run.h"

namespace {

std::size_t writes_in(const std::string& trace) {
    std::size_t n = 0;
    for (const std::string& line : read_lines(trace)) n += line.rfind("W ", 0) == 0 ? 1U : 0U;
    return n;
}

struct Verb {
    const char* what;
    std::vector<std::string> args;
};
const Verb VERBS[] = {
    {"restore", {"restore", "--yes", "want.mcr"}},
    {"restore_changed", {"restore", "--yes", "--changed", "want.mcr"}},
    {"import", {"import", "--yes", "new.mcs"}},
    {"delete", {"delete", "--yes", "3"}},
    {"format", {"format", "--yes"}},
};

class JournalTest : public CardRunTest, public ::testing::WithParamInterface<std::tuple<const char*, int>> {
protected:
    void SetUp() override {
        CardRunTest::SetUp();
        program.binary = QOR_BINARY;  // each link as named, whatever link the suite tests
        if (!sim()) {
            program.binary = QOR_ADAPTOR_FAKE_BINARY;
            program.env["QOR_LINK"] = std::get<0>(GetParam());
        }
    }
    RunResult verb(std::vector<std::string> args, std::size_t cut_after = 0) {
        Program p = program;
        p.args = std::move(args);
        // On the simulated card, the card kills the run as it stores the
        // frame asked, before the program has its answer. Through the fake
        // adaptor the kill is sent once the trace shows that frame, and
        // lands a little after, wherever the program is then.
        std::remove(program.path("trace").c_str());
        if (cut_after != 0 && sim()) kill_as_write_is_stored(&p, cut_after);
        if (cut_after != 0 && !sim()) kill_after_writes(&p, program.path("trace"), cut_after);
        return p.run("");
    }
    bool sim() const { return std::string(std::get<0>(GetParam())) == "sim"; }
    std::string library() const { return program.dir + ".library"; }
};

// A write verb, cut off early, half-way and near its end; then resumed
// (the card holds the verb's whole work) or undone (the card as before).
TEST_P(JournalTest, ACutOffWriteIsFinishedOrTakenBack) {
    Verb v = VERBS[std::get<1>(GetParam())];
    // Through the fake the read-back of each write is tested elsewhere, and
    // doubles the time here.
    const bool fake = !sim();
    if (fake) v.args.emplace_back("--no-verify");
    const CardImage before = sample_card();
    write_file(program.path("want.mcr"), CardImage::formatted().bytes);
    write_file(program.path("new.mcs"), mcs_save(3, "BESLES-00009NEW", "NEW"));
    // The whole verb, for what it leaves and how many frames it writes.
    put_card(before);
    ASSERT_EQ(verb(v.args).status, 0) << v.what;
    const Bytes after = card_bytes();
    const std::size_t writes = writes_in(program.path("trace"));
    ASSERT_GT(writes, 3U) << v.what;
    std::system(("rm -rf " + library()).c_str());
    // At the end: the last frame on the simulated card; through the fake,
    // a few frames before it, as a kill lands a little after it is sent.
    const std::size_t near_end = !fake ? writes : writes > 64 ? writes - 30 : writes - 2;
    std::vector<std::size_t> cuts = {1, writes / 2, near_end};
    if (fake && writes > 64) cuts = {writes / 2};  // a whole card through the fake: the time a test may take
    for (const std::size_t cut : cuts) {
        for (const bool resume : {true, false}) {
            const std::string what =
                std::string(v.what) + " cut after " + std::to_string(cut) + (resume ? ", resumed" : ", undone");
            put_card(before);
            const RunResult cut_off = verb(v.args, cut);
            ASSERT_EQ(cut_off.status, 128 + SIGKILL) << what;
            const RunResult listed = verb({"list"});
            EXPECT_NE(listed.err.find("on this card was cut off ("), std::string::npos) << what << listed.err;
            EXPECT_NE(listed.err.find("qor resume finishes it (the card as the "), std::string::npos) << listed.err;
            EXPECT_NE(listed.err.find("qor undo takes it back (the card as it was before the "), std::string::npos);
            if (cut == cuts.front()) {
                EXPECT_EQ(verb({"format", "--yes"}).status, 64) << what << ": held back";
            }
            const RunResult r = verb({resume ? "resume" : "undo", "--yes"});
            EXPECT_EQ(r.status, 0) << what << ": " << r.err;
            EXPECT_TRUE(card_bytes() == (resume ? after : before.bytes)) << what;
            if (cut == cuts.front()) {
                EXPECT_EQ(verb({"list"}).err.find("cut off"), std::string::npos) << what << ": said no more";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Links, JournalTest,
                         ::testing::Combine(::testing::Values("sim", "memcarduino"), ::testing::Range(0, 5)),
                         [](const ::testing::TestParamInfo<std::tuple<const char*, int>>& p) {
                             return std::string(std::get<0>(p.param)) + "_" + VERBS[std::get<1>(p.param)].what;
                         });

class UndoTest : public CardRunTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        CardRunTest::SetUp();
        program.binary = QOR_BINARY;  // each link as named, whatever link the suite tests
        if (std::string(GetParam()) != "sim") {
            program.binary = QOR_ADAPTOR_FAKE_BINARY;
            program.env["QOR_LINK"] = GetParam();
        }
    }
    RunResult verb(std::vector<std::string> args) {
        Program p = program;
        p.args = std::move(args);
        return p.run("");
    }
};

// Undo takes back the whole step; a second undo has nothing more to take
// back (an undo is a move, not a step); redo puts the step back.
TEST_P(UndoTest, UndoTakesBackTheLastStepAndRedoPutsItBack) {
    const CardImage before = sample_card();
    put_card(before);
    ASSERT_EQ(verb({"format", "--yes"}).status, 0);
    EXPECT_EQ(card_bytes(), CardImage::formatted().bytes);
    ASSERT_EQ(verb({"undo", "--yes"}).status, 0);
    EXPECT_EQ(card_bytes(), before.bytes);
    const RunResult again = verb({"undo", "--yes"});
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.err.find("nothing more to undo"), std::string::npos) << again.err;
    EXPECT_EQ(card_bytes(), before.bytes) << "an undo is no step to undo";
    ASSERT_EQ(verb({"redo", "--yes"}).status, 0);
    EXPECT_EQ(card_bytes(), CardImage::formatted().bytes) << "the step put back";
    EXPECT_EQ(verb({"undo"}).status, 64) << "through a pipe only with --yes";
}

INSTANTIATE_TEST_SUITE_P(Links, UndoTest, ::testing::Values("sim", "memcarduino"));

class LibraryTest : public CardRunTest {
protected:
    RunResult verb(std::vector<std::string> args) {
        Program p = program;
        p.binary = QOR_BINARY;
        p.args = std::move(args);
        return p.run("");
    }
    std::string library() const { return program.dir + ".library"; }
};

TEST_F(LibraryTest, ABackupIsKeptOnceForEachContent) {
    put_card(sample_card());
    const RunResult first = verb({"backup"});
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string path = first.out.substr(0, first.out.find('\n'));
    EXPECT_EQ(path.rfind(library() + "/card-", 0), 0U) << path;
    EXPECT_EQ(read_file(path), sample_card().bytes);
    const RunResult again = verb({"backup"});
    EXPECT_EQ(again.out, first.out) << "the same file";
    EXPECT_NE(again.err.find("nothing added"), std::string::npos) << again.err;
    CardImage changed = sample_card();
    changed.block(5)[9] ^= 1;
    put_card(changed);
    const RunResult other = verb({"backup"});
    EXPECT_NE(other.out, first.out);
    EXPECT_EQ(read_file(other.out.substr(0, other.out.find('\n'))), changed.bytes);
    EXPECT_EQ(read_file(path), sample_card().bytes) << "nothing in the library is overwritten";
}

TEST_F(LibraryTest, ABrokenJournalIsRefusedByNameAndNothingIsWrittenFromIt) {
    put_card(sample_card());
    ASSERT_EQ(verb({"format", "--yes"}).status, 0);
    std::string journal;
    for (const std::string& name : file_names(library())) {
        if (name.size() > 8 && name.substr(name.size() - 8) == ".journal") journal = library() + "/" + name;
    }
    ASSERT_FALSE(journal.empty());
    const Bytes whole = read_file(journal);
    struct Case {
        const char* what;
        Bytes bytes;
        const char* says;
    };
    Bytes spoilt = whole;
    spoilt[500] ^= 1;
    Bytes other_version = whole;
    other_version[7] = 9;
    const Case cases[] = {
        {"cut short", Bytes(whole.begin(), whole.begin() + 1000), "cut short or spoilt"},
        {"spoilt", spoilt, "cut short or spoilt (its checksum does not match)"},
        {"another version", other_version, "a journal of another version (9"},
    };
    for (const Case& c : cases) {
        write_file(journal, c.bytes);
        put_card(CardImage::formatted());
        const RunResult r = verb({"undo", "--yes"});
        EXPECT_EQ(r.status, 4) << c.what;
        EXPECT_NE(r.err.find(journal + ": " + c.says), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(card_bytes(), CardImage::formatted().bytes) << c.what;
    }
    // Another card: a frame it names holds neither its old nor new bytes
    // (the first of block 1, which the format zeroed).
    write_file(journal, whole);
    CardImage other = CardImage::formatted();
    other.set_entry(4, 0x51, 0xFF, 0xFF, "BESLES-00004ELSE");
    other.block(1)[0] = 0x77;
    put_card(other);
    const RunResult r = verb({"undo", "--yes"});
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find("holds neither its old nor its new bytes: another card"), std::string::npos) << r.err;
    EXPECT_EQ(card_bytes(), other.bytes);
}

// A cut-off journal is the card's only where the card holds the old or new
// bytes of the frames it changes: another card on the same link (a port's
// name that came to another adaptor) hears nothing of it.
TEST_F(LibraryTest, ACutOffJournalOfAnotherCardOnTheLinkIsNotThisCards) {
    put_card(sample_card());
    ASSERT_EQ(verb({"delete", "--yes", "1"}).status, 0);
    for (const std::string& name : file_names(library())) {
        if (name.size() > 8 && name.substr(name.size() - 8) == ".journal") {
            const std::string cut = library() + "/" + name.substr(0, name.size() - 8) + ".open";
            ASSERT_EQ(std::rename((library() + "/" + name).c_str(), cut.c_str()), 0);
        }
    }
    EXPECT_NE(verb({"list"}).err.find("was cut off"), std::string::npos) << "this card";
    CardImage other = CardImage::formatted();
    other.set_entry(1, 0x51, 0xFF, 0xFF, "BESLES-00042OTHER");
    other.fill_block(1, 42);
    put_card(other);
    const RunResult r = verb({"list"});
    EXPECT_EQ(r.err.find("was cut off"), std::string::npos) << r.err;
    EXPECT_EQ(verb({"format", "--yes"}).status, 0) << "not held back";
}

// Interrupted while it is only planned, a write verb has written nothing,
// and says so.
TEST_F(LibraryTest, AVerbInterruptedWhileItIsPlannedSaysNothingWasWritten) {
    put_card(sample_card());
    write_file(program.path("want.mcr"), CardImage::formatted().bytes);
    Program p = program;
    p.binary = QOR_BINARY;
    p.args = {"restore", "--yes", "--changed", "--flame=2", "want.mcr"};
    p.meanwhile = [] { usleep(400000); };  // into the reads of the plan
    p.signal_number = SIGINT;
    const RunResult r = p.run("");
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.err.find("qor: run interrupted (signal 2); nothing was written to the card"), std::string::npos)
        << r.err;
    EXPECT_EQ(card_bytes(), sample_card().bytes);
}

TEST_F(LibraryTest, HistoryListsBackupsAndJournalsNewestFirstAsJson) {
    put_card(sample_card());
    ASSERT_EQ(verb({"backup"}).status, 0);
    ASSERT_EQ(verb({"delete", "--yes", "1"}).status, 0);
    const RunResult h = verb({"history", "--json"});
    ASSERT_EQ(h.status, 0) << h.err;
    EXPECT_EQ(std::count(h.out.begin(), h.out.end(), '\n'), 2);
    EXPECT_EQ(h.out.rfind("{\"file\":\"", 0), 0U);
    EXPECT_NE(h.out.find("\"kind\":\"journal\""), std::string::npos);
    EXPECT_NE(h.out.find("\"verb\":\"delete 1\",\"state\":\"done\""), std::string::npos) << h.out;
    EXPECT_NE(h.out.find("\"saves\":[\"BISLPS-00001A\",\"BISLPS-00002B\",\"BISLPS-00003C\"]"), std::string::npos);
    EXPECT_LT(h.out.find("\"kind\":\"journal\""), h.out.find("\"kind\":\"backup\"")) << "newest first";
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
    write_file(program.path("history.json"), Bytes(h.out.begin(), h.out.end()));
    const std::string check =
        "python3 -c 'import json,sys; [json.loads(l) for l in open(sys.argv[1])]' " + program.path("history.json");
    EXPECT_EQ(std::system(check.c_str()), 0) << h.out;
}

// History orders its entries by their time across seconds, newest first,
// numbers the backups oldest first, and names each backup's card from its
// .link, which is never taken for a backup itself (nothing is said of it).
TEST_F(LibraryTest, HistoryOrdersAcrossSecondsAndNamesEachBackupsCard) {
    put_card(sample_card());
    ASSERT_EQ(verb({"backup"}).status, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_EQ(verb({"delete", "--yes", "1"}).status, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_EQ(verb({"backup", "--label", "after"}).status, 0);
    const RunResult h = verb({"history", "--json"});
    ASSERT_EQ(h.status, 0) << h.err;
    EXPECT_EQ(h.err, "");
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = h.out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(h.out.substr(at, end - at));
    ASSERT_EQ(lines.size(), 3U) << h.out;
    const auto field = [](const std::string& line, const std::string& key) {
        const std::size_t at = line.find("\"" + key + "\":");
        if (at == std::string::npos) return std::string();
        const std::size_t from = at + key.size() + 3;
        return line.substr(from, line.find_first_of(",}", from) - from);
    };
    EXPECT_EQ(field(lines[0], "number"), "2") << lines[0];
    EXPECT_EQ(field(lines[0], "label"), "\"after\"") << lines[0];
    EXPECT_EQ(field(lines[1], "verb"), "\"delete 1\"") << lines[1];
    EXPECT_EQ(field(lines[2], "number"), "1") << lines[2];
    EXPECT_GT(field(lines[0], "time"), field(lines[1], "time"));
    EXPECT_GT(field(lines[1], "time"), field(lines[2], "time"));
    for (const std::size_t i : {0U, 2U}) {
        EXPECT_EQ(field(lines[i], "card"), "\"sim:" + program.path("card.mcr") + "\"") << lines[i];
    }
}

// A card's history keeps its newest 20 completed steps; a cut-off step of
// another card is never pruned, however many steps follow it, and is
// still finished by resume there.
TEST_F(LibraryTest, OldStepsArePrunedButNeverACutOffOne) {
    CardImage other = sample_card();
    other.fill_block(9, 0x5A);
    write_file(program.path("other.mcr"), other.bytes);
    write_file(program.path("a.mcr"), sample_card().bytes);
    Program cut = program;
    cut.binary = QOR_BINARY;
    cut.env["QOR_CARD"] = program.path("a.mcr");
    cut.args = {"restore", "--yes", "--quiet", "--flame=1", "other.mcr"};
    kill_after_writes(&cut, program.path("trace"), 10);
    ASSERT_TRUE(cut.run("").killed);
    put_card(CardImage::formatted());  // another card: neither of the cut-off step's states
    write_file(program.path("new.mcs"), mcs_save(1, "BESLES-01234NEW", "A NEW ONE"));
    Bytes after_two;
    for (int i = 0; i < 11; ++i) {
        RunResult r = verb({"import", "--yes", "--quiet", "new.mcs"});
        ASSERT_EQ(r.status, 0) << r.err;
        r = verb({"delete", "--yes", "--quiet", "BESLES-01234NEW"});
        ASSERT_EQ(r.status, 0) << r.err;
        if (i == 0) after_two = card_bytes();
    }
    std::size_t done = 0;
    std::size_t open = 0;
    for (const std::string& name : file_names(library())) {
        done += name.size() > 8 && name.substr(name.size() - 8) == ".journal" ? 1U : 0U;
        open += name.size() > 5 && name.substr(name.size() - 5) == ".open" ? 1U : 0U;
    }
    EXPECT_EQ(done, 20U) << "22 steps, the newest 20 kept";
    EXPECT_EQ(open, 1U) << "the other card's cut-off step";
    RunResult r = verb({"undo", "--yes", "--quiet", "20"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(card_bytes(), after_two) << "twenty steps back: the card as the second step left it";
    r = verb({"undo", "--yes", "--quiet"});
    EXPECT_NE(r.err.find("nothing more to undo"), std::string::npos) << r.err;
    Program resume = cut;
    resume.args = {"resume", "--yes", "--quiet"};
    resume.signal_number = 0;
    resume.meanwhile = nullptr;
    r = resume.run("");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(program.path("a.mcr")), other.bytes);
}

// Backups are numbered as history shows them and carry their label;
// restore takes one by its number or its name. History needs no card.
TEST_F(LibraryTest, ABackupIsRestoredByItsNumberOrNameAndCarriesItsLabel) {
    put_card(sample_card());
    ASSERT_EQ(verb({"backup", "--label", "before the trip"}).status, 0);
    const std::string first = verb({"backup"}).out;  // the same content: the same backup
    put_card(CardImage::formatted());
    ASSERT_EQ(verb({"backup"}).status, 0);
    Program h = program;
    h.binary = QOR_BINARY;
    h.env["QOR_SIM_FAULTS"] = "nocard";
    h.args = {"history"};
    const RunResult listed = h.run("");
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("#1  3 saves"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("\"before the trip\""), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("#2  0 saves"), std::string::npos) << listed.out;
    ASSERT_EQ(verb({"restore", "--yes", "1"}).status, 0);
    EXPECT_EQ(card_bytes(), sample_card().bytes);
    const std::string name = first.substr(first.rfind('/') + 1, first.find('\n') - first.rfind('/') - 1);
    ASSERT_EQ(verb({"format", "--yes"}).status, 0);
    const RunResult by_name = verb({"restore", "--yes", name});
    EXPECT_EQ(by_name.status, 0) << by_name.err;
    EXPECT_EQ(card_bytes(), sample_card().bytes);
    EXPECT_EQ(verb({"restore", "--yes", "9"}).status, 4) << "no backup 9, no file 9";
    EXPECT_EQ(verb({"backup", "x.mcr", "--label", "l"}).status, 64) << "a label is the library's";
}

// A card is known by its history, not by its port: plugged in elsewhere
// (here, its image under another path), its steps are undone there.
TEST_F(LibraryTest, ACardKeepsItsHistoryOnAnotherPort) {
    put_card(sample_card());
    ASSERT_EQ(verb({"delete", "--yes", "1"}).status, 0);
    const Bytes deleted = card_bytes();
    write_file(program.path("elsewhere.mcr"), deleted);
    Program p = program;
    p.binary = QOR_BINARY;
    p.env["QOR_CARD"] = program.path("elsewhere.mcr");
    p.args = {"undo", "--yes"};
    const RunResult r = p.run("");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(program.path("elsewhere.mcr")), sample_card().bytes) << r.err;
    EXPECT_EQ(card_bytes(), deleted) << "the card on the first port is not touched";
}

// A cut-off step's count of written frames is read as every outside
// number is: one beyond its frames is no count.
TEST_F(LibraryTest, ASpoiltCountOfWrittenFramesIsNoCount) {
    put_card(sample_card());
    ASSERT_EQ(verb({"format", "--yes"}).status, 0);
    for (const std::string& name : file_names(library())) {
        if (name.size() <= 8 || name.substr(name.size() - 8) != ".journal") continue;
        const std::string stem = library() + "/" + name.substr(0, name.size() - 8);
        ASSERT_EQ(std::rename((stem + ".journal").c_str(), (stem + ".open").c_str()), 0);
        write_file(stem + ".written", Bytes{0xFF, 0xFF, 0xFF, 0xFF});
    }
    const RunResult r = verb({"list"});
    EXPECT_NE(r.err.find("was cut off (an unknown number of "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("4294967295"), std::string::npos) << r.err;
}

TEST_F(LibraryTest, ALibraryThatCannotBeWrittenRefusesTheWriteBeforeTheCard) {
    put_card(sample_card());
    write_file(library(), Bytes{1});  // a file where the folder should be
    Program p = program;
    p.binary = QOR_BINARY;
    p.args = {"format", "--yes"};
    RunResult r = p.run("");
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("the library cannot take a journal; nothing was written (--no-journal writes without one)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(card_bytes(), sample_card().bytes);
    p.args = {"format", "--yes", "--no-journal"};
    EXPECT_EQ(p.run("").status, 0);
    EXPECT_EQ(card_bytes(), CardImage::formatted().bytes);
}

}  // namespace
