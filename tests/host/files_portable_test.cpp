// The portable host files, in process, with rename and remove wrapped at
// link time so that each can fail, or have a Ctrl-C arrive, on demand: a
// commit that cannot remove the old file, one that cannot rename the new
// one into place (the window the next run recovers from), a stale
// temporary file beside an existing target, and Ctrl-C during the commit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/files.h"
#include "tests/support/card_builder.h"
#include "tests/support/program.h"

namespace {

// What the wrapped calls do: fail for one path, or raise SIGINT first.
std::string fail_remove_of;
std::string fail_rename_to;
bool interrupt_at_rename = false;

}  // namespace

extern "C" {
int __real_rename(const char* from, const char* to);
int __real_remove(const char* path);

int __wrap_rename(const char* from, const char* to) {
    if (interrupt_at_rename) std::raise(SIGINT);
    if (to == fail_rename_to) {
        errno = EACCES;
        return -1;
    }
    return __real_rename(from, to);
}

int __wrap_remove(const char* path) {
    if (path == fail_remove_of) {
        errno = EACCES;
        return -1;
    }
    return __real_remove(path);
}
}

namespace {

using Bytes = std::vector<std::uint8_t>;

// At the Ctrl-C: whether the new file stood in place, and the temporary gone.
volatile std::sig_atomic_t interrupts = 0;
volatile std::sig_atomic_t in_place_at_interrupt = 0;
std::string interrupt_target;
std::string interrupt_temporary;

void on_interrupt(int) {
    interrupts = interrupts + 1;
    in_place_at_interrupt =
        access(interrupt_target.c_str(), F_OK) == 0 && access(interrupt_temporary.c_str(), F_OK) != 0 ? 1 : 0;
}

class PortableFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir();
        target_ = dir_ + "/MC_ALL.DAT";
        temporary_ = dir_ + "/MC_ALL.TMP";
    }
    void TearDown() override {
        fail_remove_of.clear();
        fail_rename_to.clear();
        interrupt_at_rename = false;
    }
    bool exists(const std::string& path) const { return access(path.c_str(), F_OK) == 0; }
    // Begins an output to the target and writes `bytes`.
    bool begin_and_write(const Bytes& bytes) const {
        if (!output_begin(target_.c_str())) return false;
        output_write(bytes.data(), bytes.size());
        return true;
    }

    std::string dir_;
    std::string target_;
    std::string temporary_;
    const Bytes old_ = Bytes(100, 0x33);
    const Bytes new_ = Bytes(200, 0x77);
};

TEST_F(PortableFiles, ACommitThatCannotRemoveTheOldFileKeepsItAndLeavesNoTemporary) {
    write_file(target_, old_);
    fail_remove_of = target_;
    ASSERT_TRUE(begin_and_write(new_));
    EXPECT_FALSE(output_commit());
    EXPECT_STREQ(host_file_error(), std::strerror(EACCES));
    EXPECT_EQ(read_file(target_), old_);
    EXPECT_FALSE(exists(temporary_)) << "a failed commit drops its temporary file at once";
}

TEST_F(PortableFiles, ACommitThatCannotRenameKeepsTheNewFileForTheNextRun) {
    // The old file is gone by then: the temporary file is the only copy of
    // the new one. It is kept, an input of the target names it, and the next
    // output to the target first puts it in place.
    write_file(target_, old_);
    fail_rename_to = target_;
    ASSERT_TRUE(begin_and_write(new_));
    EXPECT_FALSE(output_commit());
    EXPECT_FALSE(exists(target_));
    EXPECT_EQ(read_file(temporary_), new_);
    EXPECT_FALSE(input_open(target_.c_str()));
    EXPECT_NE(std::string(host_file_error()).find(temporary_ + " holds the new file"), std::string::npos)
        << host_file_error();

    fail_rename_to.clear();
    ASSERT_TRUE(output_begin(target_.c_str()));
    EXPECT_EQ(read_file(target_), new_) << "recovered before the next output is built";
    output_abandon();
    EXPECT_EQ(read_file(target_), new_);
    EXPECT_FALSE(exists(temporary_));
}

TEST_F(PortableFiles, AStaleTemporaryNeverReplacesAnExistingTarget) {
    write_file(target_, old_);
    write_file(temporary_, Bytes(50, 0x55));
    ASSERT_TRUE(begin_and_write(new_));
    output_abandon();
    EXPECT_EQ(read_file(target_), old_);
    EXPECT_FALSE(exists(temporary_));

    write_file(temporary_, Bytes(50, 0x55));
    fail_remove_of = target_;
    ASSERT_TRUE(begin_and_write(new_));
    EXPECT_FALSE(output_commit());
    EXPECT_EQ(read_file(target_), old_);
}

TEST_F(PortableFiles, CtrlCDuringTheCommitComesOnceTheFileIsInPlace) {
    write_file(target_, old_);
    interrupt_target = target_;
    interrupt_temporary = temporary_;
    interrupts = 0;
    void (*const saved)(int) = std::signal(SIGINT, on_interrupt);
    interrupt_at_rename = true;
    ASSERT_TRUE(begin_and_write(new_));
    const bool committed = output_commit();
    interrupt_at_rename = false;
    std::signal(SIGINT, saved);
    EXPECT_TRUE(committed);
    EXPECT_EQ(interrupts, 1) << "held during the commit, then delivered, not swallowed";
    EXPECT_EQ(in_place_at_interrupt, 1);
    EXPECT_EQ(read_file(target_), new_);
}

}  // namespace
