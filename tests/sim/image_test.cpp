// The card image as the built program meets it: created when missing,
// refused before any output or card access when it is not a card, locked
// against a second run, and a fault string refused by name.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "tests/support/card_builder.h"
#include "tests/support/program.h"

namespace {

TEST(CardImage, MissingImageBecomesAFormattedCard) {
    Program program;
    program.dir = make_temp_dir();
    const RunResult r = program.run(dialogue("0\n"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(program.path("card.mcr")), CardImage::formatted().bytes);
    EXPECT_NE(r.err.find("card.mcr"), std::string::npos);
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
}

TEST(CardImage, DefaultImageIsCardMcrInTheCurrentDirectory) {
    Program program;
    program.dir = make_temp_dir();
    program.env["QOR_CARD"] = "";
    EXPECT_EQ(program.run(dialogue("0\n")).status, 0);
    EXPECT_TRUE(file_exists(program.path("card.mcr")));
}

TEST(CardImage, RefusalsComeBeforeAnyOutputAndLeaveTheFileAlone) {
    struct Case {
        const char* what;
        std::function<void(const Program&)> prepare;
        std::map<std::string, std::string> env;
    };
    const Case cases[] = {
        {"short image", [](const Program& p) { write_file(p.path("card.mcr"), Bytes(1000, 7)); }, {}},
        {"long image", [](const Program& p) { write_file(p.path("card.mcr"), Bytes(T_CARD + 1, 7)); }, {}},
        {"directory", [](const Program& p) { mkdir(p.path("card.mcr").c_str(), 0755); }, {}},
        {"bad faults",
         [](const Program& p) { write_file(p.path("card.mcr"), Bytes(1000, 7)); },
         {{"QOR_SIM_FAULTS", "flip=0.1,wobble=3"}}},
    };
    for (const Case& c : cases) {
        Program program;
        program.dir = make_temp_dir();
        program.env = c.env;
        c.prepare(program);
        const Bytes before = read_file(program.path("card.mcr"));
        const RunResult r = program.run(dialogue("0\n"));
        EXPECT_NE(r.status, 0) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_NE(r.err.find(c.env.empty() ? "card.mcr" : "wobble"), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(read_file(program.path("card.mcr")), before) << c.what;
    }
}

// A log that is the card image itself, by its name, a link or another path,
// would be appended to the card: refused. A refused start leaves no file
// behind, neither a new log nor a new image.
TEST(CardImage, ALogThatIsTheImageIsRefusedAndARefusedStartCreatesNoFile) {
    struct Case {
        const char* variable;
        std::string path;  // in the run's directory
        const char* expect;
    };
    const Case cases[] = {
        {"QOR_SIM_TRACE", "card.mcr", "is the card image"},
        {"QOR_SIM_PORTLOG", "link.mcr", "is the card image"},
        {"QOR_PORTLOG", "./sub/../card.mcr", "is the card image"},
    };
    // The simulated card's own start, whatever back end the tree tests.
    for (const Case& c : cases) {
        Program program;
        program.binary = QOR_BINARY;
        program.dir = make_temp_dir();
        const Bytes card = CardImage::formatted().bytes;
        write_file(program.path("card.mcr"), card);
        mkdir(program.path("sub").c_str(), 0755);
        ASSERT_EQ(symlink("card.mcr", program.path("link.mcr").c_str()), 0);
        program.env[c.variable] = program.path(c.path);
        const RunResult r = program.run(dialogue("9\n"));
        EXPECT_EQ(r.status, 64) << c.path;
        EXPECT_EQ(r.out, "") << c.path;
        EXPECT_NE(r.err.find(c.expect), std::string::npos) << c.path << ": " << r.err;
        EXPECT_EQ(read_file(program.path("card.mcr")), card) << c.path;
    }
    // A missing image given as the trace's own name.
    Program program;
    program.binary = QOR_BINARY;
    program.dir = make_temp_dir();
    program.env["QOR_CARD"] = program.path("new.mcr");
    program.env["QOR_SIM_TRACE"] = program.path("new.mcr");
    EXPECT_EQ(program.run(dialogue("0\n")).status, 64);
    EXPECT_FALSE(file_exists(program.path("new.mcr")));
    // Logs are opened first, then the image: an image refused leaves no log.
    mkdir(program.path("card.mcr").c_str(), 0755);
    program.env.erase("QOR_CARD");
    program.env["QOR_SIM_TRACE"] = program.path("trace");
    program.env["QOR_PORTLOG"] = program.path("ports");
    const RunResult r = program.run(dialogue("0\n"));
    EXPECT_EQ(r.status, 64);
    EXPECT_FALSE(file_exists(program.path("trace")) || file_exists(program.path("ports"))) << r.err;
    // A log that existed before stays, as it was.
    write_file(program.path("trace"), Bytes{'o', 'l', 'd', '\n'});
    EXPECT_EQ(program.run(dialogue("0\n")).status, 64);
    EXPECT_EQ(read_file(program.path("trace")), (Bytes{'o', 'l', 'd', '\n'}));
}

TEST(CardImage, ASecondRunOnTheSameImageIsRefused) {
    Program first;
    first.dir = make_temp_dir();
    write_file(first.path("card.mcr"), CardImage::formatted().bytes);
    first.env["QOR_SIM_FAULTS"] = "nocard";  // the listing's first frame never succeeds
    first.after_bytes = run_head().size();
    RunResult second;
    first.meanwhile = [&] {
        Program other;
        other.dir = make_temp_dir();
        other.env["QOR_CARD"] = first.path("card.mcr");
        second = other.run(dialogue("0\n"));
    };
    first.signal_number = SIGINT;
    const RunResult r = first.run(dialogue("9\n"));
    EXPECT_NE(second.status, 0);
    EXPECT_EQ(second.out, "");
    EXPECT_NE(second.err.find("card.mcr"), std::string::npos) << second.err;
    EXPECT_EQ(r.status, 128 + SIGINT) << "the first run went on undisturbed until stopped";
    EXPECT_FALSE(r.killed);
    EXPECT_EQ(read_file(first.path("card.mcr")), CardImage::formatted().bytes);
}

}  // namespace

#ifdef QOR_SHIM_BINARY
namespace {

TEST(CardImage, AFrameThatCannotBeStoredEndsTheRun) {
    Program program;
    program.dir = make_temp_dir();
    program.binary = QOR_SHIM_BINARY;
    const CardImage card = CardImage::formatted();
    write_file(program.path("card.mcr"), card.bytes);
    program.env["QOR_SHIM_FAIL_PWRITE"] = "1";
    const RunResult r = program.run(dialogue("8\n\n"));
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.err, "qor: card image: cannot store frame 0: No space left on device\n");
    EXPECT_EQ(r.out.find("Completed"), std::string::npos);
    EXPECT_EQ(read_file(program.path("card.mcr")), card.bytes);
}

// A created image is on disk before it takes its name, and the file it was
// built in is gone afterwards, also where another run's image won the name.
TEST(CardImage, ACreatedImageIsSyncedBeforeItIsNamedAndLeavesNothingElse) {
    for (const char* race : {"", "1"}) {
        Program program;
        program.dir = make_temp_dir();
        program.binary = QOR_SHIM_BINARY;
        program.env["QOR_SHIM_LOG"] = program.dir + "/calls";
        if (*race != '\0') program.env["QOR_SHIM_LINK_RACE"] = race;
        ASSERT_EQ(program.run(dialogue("0\n")).status, 0) << race;
        const std::vector<std::string> calls = read_lines(program.path("calls"));
        std::string linked;
        bool synced_first = false;
        for (const std::string& line : calls) {
            if (line.rfind("link ", 0) != 0 || line.substr(line.size() - 9) != " card.mcr") continue;
            linked = line;
            const std::string inode = line.substr(5, line.size() - 9 - 5);
            for (const std::string& before : calls) {
                if (before == line) break;
                if (before == "fsync " + inode) synced_first = true;
            }
        }
        EXPECT_FALSE(linked.empty()) << race;
        EXPECT_TRUE(synced_first) << race << ": the image was synced before its link";
        EXPECT_EQ(file_names(program.dir), (std::vector<std::string>{"calls", "card.mcr"})) << race;
    }
}

TEST(CardImage, AnotherRunCreatingTheSameImageFirstIsNoError) {
    Program program;
    program.dir = make_temp_dir();
    program.binary = QOR_SHIM_BINARY;
    program.env["QOR_SHIM_LINK_RACE"] = "1";
    const RunResult r = program.run(dialogue("0\n"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "the other run created it";
    const Bytes image = read_file(program.path("card.mcr"));
    ASSERT_EQ(image.size(), T_CARD);
    EXPECT_EQ(image.back(), 0x77) << "the other run's image is the one in use";
    EXPECT_EQ(image[0], 'M');
}

}  // namespace
#endif
