// Host-file cases of the soft commands, and of the raw dumps beyond those
// their own tests cover: each gives its message and status, the card is
// untouched where the command had not started writing, and an existing
// file is never lost.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include "tests/support/card_run.h"

namespace {

enum Prepare { MISSING, DIRECTORY, EMPTY, SHORT, LONGER, KEPT };

struct Case {
    const char* what;
    const char* answers;
    const char* file;
    Prepare prepare;
    int status;
    const char* ending;  // the end of standard output
    bool card_written;
};

class HostFilesTest : public CardRunTest {};

TEST_F(HostFilesTest, EveryCommandThatUsesAFile) {
    const std::string done = "\nCompleted !!\n" + RUN_TAIL;
    const Case cases[] = {
        {"export, no soft file yet", "1\n3\n\n", "MC_ONE.DAT", MISSING, 0, "", false},
        {"export over an existing soft file", "1\n3\n\n", "MC_ONE.DAT", KEPT, 0, "", false},
        {"export into a directory", "1\n3\n\n", "MC_ONE.DAT", DIRECTORY, 4, "--- File open error ---\n", false},
        {"import, no soft file", "2\n\n", "MC_ONE.DAT", MISSING, 4, "--- File open error ---\n", false},
        {"import from a directory", "2\n\n", "MC_ONE.DAT", DIRECTORY, 4, "--- File open error ---\n", false},
        {"import an empty file", "2\n\n", "MC_ONE.DAT", EMPTY, 4, "done.\n--- File too short ---\n", false},
        {"import a short file", "2\n\n", "MC_ONE.DAT", SHORT, 4, "done.\n--- File too short ---\n", false},
        {"import two records and more", "2\n\n", "MC_ONE.DAT", LONGER, 0, "", true},
        {"read one block, no file yet", "3\n2\n\n", "MC_BLK.DAT", MISSING, 0, "", false},
        {"write one block, empty file", "4\n2\n\n", "MC_BLK.DAT", EMPTY, 4, "--- File too short ---\n", false},
        {"read all, no file yet", "5\n\n", "MC_ALL.DAT", MISSING, 0, "", false},
        {"write all, a longer file", "6\n\n", "MC_ALL.DAT", LONGER, 0, "", true},
        {"write all, empty file", "6\n\n", "MC_ALL.DAT", EMPTY, 4, "--- File too short ---\n", false},
    };
    for (const Case& c : cases) {
        SetUp();
        const CardImage card = sample_card();
        put_card(card);
        const std::string path = program.path(c.file);
        const bool soft = std::string(c.file) == "MC_ONE.DAT";
        const std::size_t whole = soft ? T_RECORD : std::string(c.file) == "MC_BLK.DAT" ? T_BLOCK : T_CARD;
        Bytes before;
        switch (c.prepare) {
            case MISSING: break;
            case DIRECTORY: mkdir(path.c_str(), 0755); break;
            case EMPTY: before = Bytes(); break;
            case SHORT: before = Bytes(whole - 1, 0x31); break;
            case LONGER: before = Bytes(soft ? 2 * whole + 100 : whole + 100, 0x31); break;
            case KEPT: before = Bytes(whole * 2, 0x31); break;
        }
        if (c.prepare == LONGER && soft) {
            CardImage scratch;
            scratch.set_entry(1, 0x51, 0x00, 0x00, "NEW");
            std::copy(scratch.directory(1), scratch.directory(1) + T_FRAME, before.begin());
            scratch.set_entry(1, 0x53, 0xFF, 0xFF, "NEW");
            std::copy(scratch.directory(1), scratch.directory(1) + T_FRAME, before.begin() + T_RECORD);
        }
        if (c.prepare != MISSING && c.prepare != DIRECTORY) write_file(path, before);
        const RunResult r = run(c.answers);
        EXPECT_EQ(r.status, c.status) << c.what;
        const std::string ending = c.status == 0 ? done : c.ending;
        ASSERT_GE(r.out.size(), ending.size()) << c.what;
        EXPECT_EQ(r.out.substr(r.out.size() - ending.size()), ending) << c.what;
        EXPECT_EQ(!writes().empty(), c.card_written) << c.what;
        if (!c.card_written) {
            EXPECT_EQ(card_bytes(), card.bytes) << c.what;
        }
        if (c.status != 0 && c.prepare != MISSING && c.prepare != DIRECTORY) {
            EXPECT_EQ(read_file(path), before) << c.what << ": the file is kept";
        }
        if (c.prepare == DIRECTORY) {
            struct stat info {};
            EXPECT_TRUE(stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) << c.what;
        }
        if (c.status == 0 && std::string(c.answers).substr(0, 1) == "1") {
            EXPECT_EQ(read_file(path).size(), 3 * T_RECORD) << c.what;
        }
    }
}

TEST_F(HostFilesTest, ALinkedTargetStaysALinkAndItsFileGetsTheDump) {
    SKIP_UNLESS_POSIX_HOST("symbolic links");
    const CardImage card = sample_card();
    put_card(card);
    mkdir(program.path("backups").c_str(), 0755);
    write_file(program.path("backups/card-1.bin"), Bytes(10, 0x31));
    ASSERT_EQ(symlink("backups/card-1.bin", program.path("MC_ALL.DAT").c_str()), 0);
    EXPECT_EQ(run("5\n\n").status, 0);
    struct stat info {};
    ASSERT_EQ(lstat(program.path("MC_ALL.DAT").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(read_file(program.path("backups/card-1.bin")), card.bytes);
    EXPECT_EQ(strays(), std::vector<std::string>{"backups"});
    std::size_t entries = 0;
    DIR* d = opendir(program.path("backups").c_str());
    while (readdir(d) != nullptr) ++entries;
    closedir(d);
    EXPECT_EQ(entries, 3U) << "., .. and the file: no temporary file left beside it";
}

}  // namespace
