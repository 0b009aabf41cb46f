// Host files in the current directory. An output starts as an unnamed file
// (O_TMPFILE) where the file system allows it, so that even a killed run
// leaves nothing behind; elsewhere as a hidden file named after the target
// and the process. At the commit the file is synced, given a name and
// renamed over the target in one step.
#include "commands/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr std::size_t PATH_CHARS = 256;

int output_fd = -1;
bool output_failed = false;
const char* output_target = nullptr;
// The temporary file's name while it has one; read by a signal handler.
char temporary_name[PATH_CHARS] = "";
volatile bool temporary_named = false;

int input_fd = -1;

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t put = write(fd, data, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

void name_temporary(const char* target, int attempt) {
    std::snprintf(temporary_name, sizeof temporary_name, ".%s.%ld.%d.tmp", target, static_cast<long>(getpid()),
                  attempt);
}

int open_named_temporary(const char* target, mode_t mode) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name_temporary(target, attempt);
        const int fd = open(temporary_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            temporary_named = true;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// Gives the unnamed file a name, so that it can be renamed over the target.
bool link_unnamed(const char* target) {
    char self[PATH_CHARS];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", output_fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        name_temporary(target, attempt);
        temporary_named = true;
        if (linkat(AT_FDCWD, self, AT_FDCWD, temporary_name, AT_SYMLINK_FOLLOW) == 0) return true;
        temporary_named = false;
        if (errno != EEXIST) return false;
    }
    return false;
}

}  // namespace

void output_abandon() {
    if (temporary_named) {
        unlink(temporary_name);
        temporary_named = false;
    }
    if (output_fd >= 0) {
        close(output_fd);  // an unnamed file goes with its last descriptor
        output_fd = -1;
    }
}

bool output_begin(const char* target) {
    mode_t mode = 0666;  // narrowed by the umask for a new file
    bool keep_mode = false;
    struct stat info {};
    if (stat(target, &info) == 0) {
        const int probe = open(target, O_WRONLY | O_CLOEXEC);  // no truncation: only a test
        if (probe < 0) return false;
        close(probe);
        mode = info.st_mode & 07777;
        keep_mode = true;
    }
    std::atexit(output_abandon);
    output_fd = open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (output_fd < 0) output_fd = open_named_temporary(target, mode);
    if (output_fd < 0) return false;
    output_target = target;
    output_failed = keep_mode && fchmod(output_fd, mode) != 0;  // the umask must not narrow a kept mode
    return true;
}

void output_write(const std::uint8_t* data, std::size_t size) {
    if (!write_all(output_fd, data, size)) output_failed = true;
}

bool output_commit() {
    bool ok = !output_failed && fsync(output_fd) == 0;
    if (ok && !temporary_named) ok = link_unnamed(output_target);
    if (close(output_fd) != 0) ok = false;
    output_fd = -1;
    if (ok) ok = rename(temporary_name, output_target) == 0;
    if (ok) {
        temporary_named = false;
    } else {
        output_abandon();
    }
    return ok;
}

bool input_open(const char* name) {
    input_fd = open(name, O_RDONLY | O_CLOEXEC);
    if (input_fd < 0) return false;
    struct stat info {};
    if (fstat(input_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        input_close();
        return false;
    }
    return true;
}

long long input_size() {
    struct stat info {};
    return fstat(input_fd, &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

std::size_t input_read(std::uint8_t* into, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = read(input_fd, into + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

void input_rewind() { lseek(input_fd, 0, SEEK_SET); }

void input_close() {
    if (input_fd >= 0) close(input_fd);
    input_fd = -1;
}
