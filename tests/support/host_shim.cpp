// A test build of the program whose host file calls are wrapped at link time
// (-Wl,--wrap): with QOR_SHIM_NO_TMPFILE set, unnamed temporary files are
// not available, as on a file system without them; with QOR_SHIM_LOG set,
// every fsync and rename is recorded in call order, each with the inode of
// the file it concerns ("fsync INODE", "rename INODE NEW-NAME").
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
int __real_open(const char* path, int flags, ...);
int __real_fsync(int fd);
int __real_rename(const char* from, const char* to);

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

int __wrap_fsync(int fd) {
    struct stat info {};
    fstat(fd, &info);
    log_line("fsync", static_cast<unsigned long>(info.st_ino), "");
    return __real_fsync(fd);
}

int __wrap_rename(const char* from, const char* to) {
    struct stat info {};
    stat(from, &info);
    const char* slash = std::strrchr(to, '/');
    log_line("rename", static_cast<unsigned long>(info.st_ino), slash != nullptr ? slash + 1 : to);
    return __real_rename(from, to);
}
}
