// A test build of the program whose calls to the system are wrapped at link
// time (-Wl,--wrap), each seam switched on from the environment:
// - QOR_SHIM_NO_TMPFILE: unnamed temporary files are not available, as on a
//   file system without them;
// - QOR_SHIM_LOG=PATH: every fsync, rename and link is recorded in call
//   order, each with the inode of the file it concerns ("fsync INODE",
//   "rename INODE NEW-NAME", "link INODE NEW-NAME");
// - QOR_SHIM_FAIL_MALLOC=N, QOR_SHIM_FAIL_CALLOC=N: the first allocation of
//   N bytes fails;
// - QOR_SHIM_FAIL_PWRITE: every pwrite fails, as on a full disk;
// - QOR_SHIM_LINK_RACE: just before a link(2), another run's card image
//   (a formatted card with 0x77 in its last byte) appears at the new name;
// - QOR_SHIM_SIGNAL_AT_FSYNC=N: the first fsync(2) sends the process signal
//   N first (an interruption while a finished output is being put in place);
// - QOR_SHIM_SIGNAL_AT_UNLINK=N: the first unlink(2) sends the process
//   signal N first (as a second signal would come while the first one's
//   end removes a temporary file).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
int __real_open(const char* path, int flags, ...);
int __real_fsync(int fd);
int __real_rename(const char* from, const char* to);
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
ssize_t __real_pwrite(int fd, const void* data, std::size_t size, off_t offset);
int __real_link(const char* from, const char* to);
int __real_unlink(const char* path);

namespace {

int log_fd() {
    static const int fd = [] {
        const char* path = std::getenv("QOR_SHIM_LOG");
        return path == nullptr ? -1 : __real_open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    }();
    return fd;
}

void log_line(const char* what, unsigned long inode, const char* name) {
    if (log_fd() < 0) return;
    char line[512];
    const int length = std::snprintf(line, sizeof line, "%s %lu%s%s\n", what, inode, name[0] != '\0' ? " " : "", name);
    if (length > 0) (void)!write(log_fd(), line, static_cast<std::size_t>(length));
}

// A call that gives the file at `from` the name `to`: its inode and the new
// name without its directory.
void log_naming(const char* what, const char* from, const char* to) {
    struct stat info {};
    stat(from, &info);
    const char* slash = std::strrchr(to, '/');
    log_line(what, static_cast<unsigned long>(info.st_ino), slash != nullptr ? slash + 1 : to);
}

}  // namespace

int __wrap_open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, unsigned));
        va_end(arguments);
    }
    if ((flags & O_TMPFILE) == O_TMPFILE && std::getenv("QOR_SHIM_NO_TMPFILE") != nullptr) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return __real_open(path, flags, mode);
}

// The first call of the kind named by `variable` sends the signal it names.
void signal_once(const char* variable, bool* sent) {
    const char* number = std::getenv(variable);
    if (number == nullptr || *sent) return;
    *sent = true;
    kill(getpid(), static_cast<int>(std::strtol(number, nullptr, 10)));
}

int __wrap_fsync(int fd) {
    static bool sent = false;
    signal_once("QOR_SHIM_SIGNAL_AT_FSYNC", &sent);
    struct stat info {};
    fstat(fd, &info);
    log_line("fsync", static_cast<unsigned long>(info.st_ino), "");
    return __real_fsync(fd);
}

int __wrap_rename(const char* from, const char* to) {
    log_naming("rename", from, to);
    return __real_rename(from, to);
}

// The first allocation of the size named in `variable` fails.
bool fails_once(const char* variable, std::size_t size) {
    static bool failed_malloc = false;
    static bool failed_calloc = false;
    bool& failed = std::strcmp(variable, "QOR_SHIM_FAIL_MALLOC") == 0 ? failed_malloc : failed_calloc;
    const char* wanted = std::getenv(variable);
    if (failed || wanted == nullptr || std::strtoull(wanted, nullptr, 10) != size) return false;
    failed = true;
    return true;
}

void* __wrap_malloc(std::size_t size) {
    if (fails_once("QOR_SHIM_FAIL_MALLOC", size)) return nullptr;
    return __real_malloc(size);
}

void* __wrap_calloc(std::size_t count, std::size_t size) {
    if (fails_once("QOR_SHIM_FAIL_CALLOC", count * size)) return nullptr;
    return __real_calloc(count, size);
}

ssize_t __wrap_pwrite(int fd, const void* data, std::size_t size, off_t offset) {
    if (std::getenv("QOR_SHIM_FAIL_PWRITE") != nullptr) {
        errno = ENOSPC;
        return -1;
    }
    return __real_pwrite(fd, data, size, offset);
}

int __wrap_link(const char* from, const char* to) {
    log_naming("link", from, to);
    if (std::getenv("QOR_SHIM_LINK_RACE") != nullptr) {
        std::FILE* in = std::fopen(from, "rb");
        std::FILE* out = std::fopen(to, "wb");
        char image[131072];
        const std::size_t got = in != nullptr ? std::fread(image, 1, sizeof image, in) : 0;
        image[sizeof image - 1] = 0x77;
        if (out != nullptr) std::fwrite(image, 1, got, out);
        if (in != nullptr) std::fclose(in);
        if (out != nullptr) std::fclose(out);
    }
    return __real_link(from, to);
}

int __wrap_unlink(const char* path) {
    static bool sent = false;
    signal_once("QOR_SHIM_SIGNAL_AT_UNLINK", &sent);
    return __real_unlink(path);
}
}
