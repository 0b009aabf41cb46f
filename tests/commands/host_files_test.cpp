// Host-file cases of the soft commands, and of the raw dumps beyond those
// their own tests cover: each gives its message and status, the card is
// untouched where the command had not started writing, and an existing
// file is never lost.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "host/files.h"
#include "tests/support/card_run.h"

namespace {

// What stands under the file's name before the run. SHORT is one byte less than the command needs,
// LONGER is 100 bytes more, and KEPT is an old file of two whole units for an export to replace.
enum Prepare { MISSING, DIRECTORY, EMPTY, SHORT, LONGER, KEPT };

// What the trace must show of the card: nothing checked, no frame touched at all, or at least one.
enum Reads { ANY_READS, NO_READS, SOME_READS };

struct Case {
    const char* what;
    const char* answers;
    const char* file;
    Prepare prepare;
    int status;
    // Compared for failing rows; a row with status 0 is held to the common ending `done` instead,
    // so its text here stays empty.
    std::string ending;  // the end of standard output
    bool card_written;
    Reads reads = ANY_READS;
};

class HostFilesTest : public CardRunTest {};

TEST_F(HostFilesTest, EveryCommandThatUsesAFile) {
    const std::string done = "\nCompleted !!\n" + RUN_TAIL;
    const std::string file_open = "--- File open error ---\n";
    const std::string too_short = "--- File too short ---\n";
    // The rows with NO_READS and SOME_READS pin down when the file is opened. Writing a block or
    // the card checks the file before touching the card, and reading the whole card opens its
    // output first, so a directory in the way stops these with an empty trace. Reading one block
    // fetches the block first, so its progress line comes before the open error.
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
        {"write one block, no file", "4\n0\n\n", "MC_BLK.DAT", MISSING, 4, "\n" + CONFIRM + "\n" + file_open, false,
         NO_READS},
        {"write one block, directory", "4\n0\n\n", "MC_BLK.DAT", DIRECTORY, 4, "\n" + CONFIRM + "\n" + file_open, false,
         NO_READS},
        {"write one block, short", "4\n0\n\n", "MC_BLK.DAT", SHORT, 4, "\n" + CONFIRM + "\n" + too_short, false,
         NO_READS},
        {"write all, no file", "6\n\n", "MC_ALL.DAT", MISSING, 4, CONFIRM + "\n" + file_open, false, NO_READS},
        {"write all, short", "6\n\n", "MC_ALL.DAT", SHORT, 4, CONFIRM + "\n" + too_short, false, NO_READS},
        {"read all, directory", "5\n\n", "MC_ALL.DAT", DIRECTORY, 4, CONFIRM + "\n" + file_open, false, NO_READS},
        {"read one block, directory", "3\n4\n\n", "MC_BLK.DAT", DIRECTORY, 4,
         "\n" + CONFIRM + "\n" + progress("Reading", 4) + file_open, false, SOME_READS},
    };
    for (const Case& c : cases) {
        // gtest calls SetUp once for the whole test, not for each row, so the loop calls it again;
        // otherwise a row could meet the file or directory that the row before left behind.
        SetUp();
        const CardImage card = sample_card();
        put_card(card);
        const std::string path = program.path(c.file);
        const bool soft = std::string(c.file) == "MC_ONE.DAT";
        // The least the command accepts: one record for a soft, one block or the whole card for
        // the raw dumps.
        const std::size_t whole = soft ? T_RECORD : std::string(c.file) == "MC_BLK.DAT" ? T_BLOCK : T_CARD;
        Bytes before;
        switch (c.prepare) {
            case MISSING: break;
            case DIRECTORY: mkdir(path.c_str(), 0755); break;
            case EMPTY: before = Bytes(); break;
            // One byte too few is the tightest case that must still be refused.
            case SHORT: before = Bytes(whole - 1, 0x31); break;
            // A soft gets two records and 100 bytes that make no third one; the import must still
            // succeed.
            case LONGER: before = Bytes(soft ? 2 * whole + 100 : whole + 100, 0x31); break;
            case KEPT: before = Bytes(whole * 2, 0x31); break;
        }
        // The filler 0x31 is no directory state, so the two records need real directory frames: a
        // first block (0x51) at the start of the file and a last block (0x53) one T_RECORD further
        // on. The scratch entry is used twice, so the first frame has to be copied out before the
        // second set_entry overwrites it.
        if (c.prepare == LONGER && soft) {
            CardImage scratch;
            scratch.set_entry(1, 0x51, 0x00, 0x00, "NEW");
            std::copy(scratch.directory(1), scratch.directory(1) + T_FRAME, before.begin());
            scratch.set_entry(1, 0x53, 0xFF, 0xFF, "NEW");
            std::copy(scratch.directory(1), scratch.directory(1) + T_FRAME, before.begin() + T_RECORD);
        }
        // EMPTY must be written too, as a file of no bytes is a different case from no file.
        if (c.prepare != MISSING && c.prepare != DIRECTORY) write_file(path, before);
        const RunResult r = run(c.answers);
        EXPECT_EQ(r.status, c.status) << c.what;
        const std::string ending = c.status == 0 ? done : c.ending;
        // Ends the test here if the output is shorter than the ending, because the subtraction
        // below would wrap around and substr would throw.
        ASSERT_GE(r.out.size(), ending.size()) << c.what;
        EXPECT_EQ(r.out.substr(r.out.size() - ending.size()), ending) << c.what;
        EXPECT_EQ(!writes().empty(), c.card_written) << c.what;
        if (c.reads != ANY_READS) {
            EXPECT_EQ(trace().empty(), c.reads == NO_READS) << c.what;
        }
        EXPECT_TRUE(strays().empty()) << c.what;
        if (!c.card_written) {
            // Compares the whole card, which would also show a change that the trace did not
            // record.
            EXPECT_EQ(card_bytes(), card.bytes) << c.what;
        }
        // A refused file must come through the run byte for byte.
        if (c.status != 0 && c.prepare != MISSING && c.prepare != DIRECTORY) {
            EXPECT_EQ(read_file(path), before) << c.what << ": the file is kept";
        }
        if (c.prepare == DIRECTORY) {
            struct stat info {};
            EXPECT_TRUE(stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) << c.what;
        }
        // Answers that begin with 1 are the exports, here of a soft of three records. The KEPT
        // file held two, so the size also shows that the old content was replaced.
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
    // The link's target is relative, so it is resolved from the directory the link is in, not from
    // the test's working directory.
    ASSERT_EQ(symlink("backups/card-1.bin", program.path("MC_ALL.DAT").c_str()), 0);
    EXPECT_EQ(run("5\n\n").status, 0);
    struct stat info {};
    // lstat looks at the link itself; stat would follow it and report a regular file even with the
    // link intact.
    ASSERT_EQ(lstat(program.path("MC_ALL.DAT").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(read_file(program.path("backups/card-1.bin")), card.bytes);
    // The test made this directory itself, so it is the one extra name allowed.
    EXPECT_EQ(strays(), std::vector<std::string>{"backups"});
    std::size_t entries = 0;
    DIR* d = opendir(program.path("backups").c_str());
    while (readdir(d) != nullptr) ++entries;
    closedir(d);
    EXPECT_EQ(entries, 3U) << "., .. and the file: no temporary file left beside it";
}

}  // namespace

namespace {

// Tells whether the path exists and is of the given type. With follow false a symbolic link is
// judged as itself, not by what it points to. A path that cannot be examined counts as false.
bool is_kind(const std::string& path, mode_t kind, bool follow = true) {
    struct stat info {};
    return (follow ? stat(path.c_str(), &info) : lstat(path.c_str(), &info)) == 0 && (info.st_mode & S_IFMT) == kind;
}

TEST_F(HostFilesTest, ATargetThatIsNoRegularFileIsWrittenThroughNotReplaced) {
    SKIP_UNLESS_POSIX_HOST("device nodes, FIFOs and links");
    const CardImage card = sample_card();
    // Creating character device nodes takes privilege on Linux; without it the ASSERT_EQ around
    // mknod ends the test.
    put_card(card);
    // A device node (the null device's numbers) and a link to one.
    ASSERT_EQ(mknod(program.path("MC_ALL.DAT").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    EXPECT_EQ(run("5\n\n").status, 0);
    // A dump renamed into place would have turned the node into a regular file.
    EXPECT_TRUE(is_kind(program.path("MC_ALL.DAT"), S_IFCHR));
    ASSERT_EQ(mknod(program.path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(symlink("null", program.path("MC_BLK.DAT").c_str()), 0);
    EXPECT_EQ(run("3\n1\n\n").status, 0);
    EXPECT_TRUE(is_kind(program.path("MC_BLK.DAT"), S_IFLNK, false));
    EXPECT_TRUE(is_kind(program.path("null"), S_IFCHR));

    // A FIFO gets the dump as a stream.
    ASSERT_EQ(unlink(program.path("MC_ALL.DAT").c_str()), 0);
    ASSERT_EQ(mkfifo(program.path("MC_ALL.DAT").c_str(), 0644), 0);
    Bytes streamed;
    // Opening a FIFO for reading waits for a writer, so the reader needs a thread of its own,
    // begun before the run. The loop ends when read returns 0, after the writer has closed its
    // end.
    std::thread reader([&] {
        const int fd = open(program.path("MC_ALL.DAT").c_str(), O_RDONLY);
        std::uint8_t buffer[4096];
        for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
            streamed.insert(streamed.end(), buffer, buffer + got);
        close(fd);
    });
    const RunResult r = run("5\n\n");
    // If the run never opened the FIFO, the reader is still waiting in open; this brief writer
    // lets it go on to the end of the stream, so that join returns. If the reader has already
    // finished, O_NONBLOCK makes the open fail at once instead of waiting.
    const int release = open(program.path("MC_ALL.DAT").c_str(), O_WRONLY | O_NONBLOCK);  // if it never opened
    if (release >= 0) close(release);
    // The thread fills `streamed`, so it may be compared only after the join.
    reader.join();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(streamed, card.bytes);
    EXPECT_TRUE(is_kind(program.path("MC_ALL.DAT"), S_IFIFO));
    EXPECT_EQ(strays(), std::vector<std::string>{"null"});
}

TEST_F(HostFilesTest, AReplacedTargetKeepsItsMode) {
    SKIP_UNLESS_POSIX_HOST("file modes");
    put_card(sample_card());
    write_file(program.path("MC_ALL.DAT"), Bytes(10, 0x31));
    // A new file under the common umask of 022 would be 0644, so 0600 can only have come from the
    // old file.
    ASSERT_EQ(chmod(program.path("MC_ALL.DAT").c_str(), 0600), 0);
    EXPECT_EQ(run("5\n\n").status, 0);
    struct stat info {};
    ASSERT_EQ(stat(program.path("MC_ALL.DAT").c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 07777, 0600U);
}

TEST_F(HostFilesTest, AFinishedFileThatCannotBePutInPlaceIsAWriteError) {
    put_card(sample_card());
    write_file(program.path("MC_ALL.DAT"), Bytes(10, 0x31));
    // While the dump runs, a directory takes the target's name.
    program.after_bytes = run_head().size() + 2000;
    program.meanwhile = [&] {
        // mkdir fails on a name that is taken, so the old file has to go first.
        unlink(program.path("MC_ALL.DAT").c_str());
        mkdir(program.path("MC_ALL.DAT").c_str(), 0755);
    };
    const RunResult r = run("5\n\n");
    EXPECT_EQ(r.status, 4);
    // The expected text is 26 bytes long, with both its newlines.
    EXPECT_EQ(r.out.substr(r.out.size() - 26), "\n--- File write error ---\n");
    // This is the system's text for EISDIR, which rename gives when a file is to replace a
    // directory.
    EXPECT_EQ(r.err, "qor: MC_ALL.DAT: Is a directory\n");
    EXPECT_TRUE(is_kind(program.path("MC_ALL.DAT"), S_IFDIR));
    EXPECT_TRUE(strays().empty()) << "no temporary file left";
}

// The program under test, and (where the test build of it exists) the same
// without unnamed temporary files, whose named ones stand in.
struct FileBuild {
    std::string binary;
    // Whether a run of this build also gets QOR_SHIM_NO_TMPFILE set.
    bool no_tmpfile;
};
// The second build is there only when QOR_SHIM_BINARY was defined for the tests; without it the
// loop below makes one pass.
std::vector<FileBuild> file_builds() {
    std::vector<FileBuild> builds{{tested_binary(), false}};
#ifdef QOR_SHIM_BINARY
    builds.push_back({QOR_SHIM_BINARY, true});
#endif
    return builds;
}

TEST_F(HostFilesTest, ARunThatEndsInTheMiddleOfAnOutputLeavesNothingOfIt) {
    // The card gives up on the dump's first frame: the run ends with its
    // status, the old file as it was and no temporary file beside it.
    const Bytes old(T_CARD, 0x33);
    for (const FileBuild& build : file_builds()) {
        put_card(sample_card());
        // Written anew for each build, and as long as a full dump, so the content and not just the
        // size tells old from new.
        write_file(program.path("MC_ALL.DAT"), old);
        program.binary = build.binary;
        // The setting stays in program.env, which does no harm as the build that needs it is the
        // last in the list.
        if (build.no_tmpfile) program.env["QOR_SHIM_NO_TMPFILE"] = "1";
        program.env["QOR_SIM_FAULTS"] = "nocard,give_up=3";
        const RunResult r = run("5\n\n");
        EXPECT_EQ(r.status, 65) << program.binary;
        EXPECT_EQ(read_file(program.path("MC_ALL.DAT")), old) << program.binary;
        EXPECT_TRUE(strays().empty()) << program.binary;
    }
}

#ifdef QOR_SHIM_BINARY
// Where unnamed temporary files are not available, the named ones that
// stand in for them leave nothing behind (after a signal: the raw dumps'
// signal test runs this build too).
TEST_F(HostFilesTest, WithoutUnnamedFilesTheNamedOnesLeaveNothingBehind) {
    const CardImage card = sample_card();
    put_card(card);
    program.binary = QOR_SHIM_BINARY;
    program.env["QOR_SHIM_NO_TMPFILE"] = "1";
    EXPECT_EQ(run("5\n\n").status, 0);
    EXPECT_EQ(read_file(program.path("MC_ALL.DAT")), card.bytes);
    // The soft export goes through the same check as the raw dump, in the same directory, so
    // strays() answers for both.
    EXPECT_EQ(run("1\n3\n\n").status, 0);
    EXPECT_TRUE(strays().empty());
}

TEST_F(HostFilesTest, TheOutputIsOnDiskBeforeItIsRenamedIntoPlace) {
    put_card(sample_card());
    program.binary = QOR_SHIM_BINARY;
    program.env["QOR_SHIM_LOG"] = program.path("calls");
    // The first pass leaves the variable unset and the second sets it. The order matters, since
    // nothing here takes it out of program.env again.
    for (const char* unnamed : {"", "1"}) {
        if (*unnamed != '\0') program.env["QOR_SHIM_NO_TMPFILE"] = unnamed;
        // Clears the log so that calls from the pass before cannot satisfy this one; on the first
        // pass there is nothing to remove.
        std::remove(program.path("calls").c_str());
        EXPECT_EQ(run("5\n\n").status, 0);
        bool synced = false;
        bool renamed = false;
        std::vector<std::string> calls = read_lines(program.path("calls"));
        for (const std::string& line : calls) {
            // The second word of the line: "rename 42 ..." gives 42. In "fsync 42" no second space
            // is found, and the count becomes so large that substr runs to the end, which also
            // gives 42.
            const std::string inode =
                line.substr(line.find(' ') + 1, line.find(' ', line.find(' ') + 1) - line.find(' ') - 1);
            // rfind with position 0 tests for a prefix, and the last 10 characters are the length
            // of MC_ALL.DAT, so this picks the rename onto the target.
            if (line.rfind("rename ", 0) == 0 && line.substr(line.size() - 10) == "MC_ALL.DAT") {
                renamed = true;
                // Looks only at calls logged before the rename, as a later sync would not count.
                // The inode ties the two calls together, since the file has another name or none
                // until it is put in place.
                for (const std::string& before : calls) {
                    if (before == line) break;
                    if (before == "fsync " + inode) synced = true;
                }
            }
        }
        EXPECT_TRUE(renamed) << unnamed;
        EXPECT_TRUE(synced) << unnamed << ": the file was synced before its rename";
        std::remove(program.path("calls").c_str());
    }
}
#endif

}  // namespace

namespace {

// The one input, read in pieces: what the file holds and then nothing, at
// once, also where more is asked for than is left; and from memory, as the
// command line gives it, the same.
TEST(HostInput, ReadsToTheEndAndStopsThere) {
    const std::string dir = make_temp_dir();
    const std::string path = dir + "/in";
    write_file(path, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    const Bytes in_memory{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // The first pass reads the file and the second the same bytes from memory, with equal results
    // expected at every step.
    for (int way = 0; way < 2; ++way) {
        if (way == 1) input_from_memory(&in_memory);
        ASSERT_TRUE(input_open(path.c_str()));
        EXPECT_EQ(input_size(), 10);
        std::uint8_t buffer[64] = {};
        EXPECT_EQ(input_read(buffer, 4), 4U);
        EXPECT_EQ(input_read(buffer, 64), 6U);
        // Each read fills the buffer from its start: the six bytes 5 to 10 land at 0 to 5.
        EXPECT_EQ(buffer[5], 10);
        EXPECT_EQ(input_read(buffer, 64), 0U) << "at the end: nothing, and no wait";
        // Rewinding must also work after the end was reached, and give all ten bytes again.
        input_rewind();
        EXPECT_EQ(input_read(buffer, 64), 10U);
        input_close();
        // The choice of source outlives input_close, so it is reset before other tests in this
        // process open an input.
        input_from_memory(nullptr);
    }
}

// One output after another in one process: each is put in place, and
// nothing of either is left beside them.
TEST(HostOutput, OutputsOneAfterAnotherEachLand) {
    const std::string dir = make_temp_dir();
    for (std::uint8_t round = 1; round <= 3; ++round) {
        for (const char* name : {"A.DAT", "B.DAT"}) {
            // Length and value both change with the round, and the value also with the name: round
            // 3 writes 192 bytes, of 68 for A.DAT and 69 for B.DAT. Rounds 2 and 3 replace files
            // that are already there.
            const Bytes bytes(64U * round, static_cast<std::uint8_t>(round + name[0]));
            const std::string path = dir + "/" + name;
            // Each output is begun, written and committed before the next begins; the file is read
            // back only after the commit.
            ASSERT_TRUE(output_begin(path.c_str())) << round << name;
            output_write(bytes.data(), bytes.size());
            ASSERT_TRUE(output_commit()) << round << name << ": " << host_file_error();
            EXPECT_EQ(read_file(path), bytes) << round << name;
        }
    }
    output_abandon();  // as at the end of a run: nothing of the last output is undone
    EXPECT_EQ(read_file(dir + "/B.DAT"), Bytes(192, static_cast<std::uint8_t>(3 + 'B')));
    // The exact list after six outputs, so a leftover of any round would show as an extra name.
    EXPECT_EQ(file_names(dir), (std::vector<std::string>{"A.DAT", "B.DAT"}));
}

}  // namespace
