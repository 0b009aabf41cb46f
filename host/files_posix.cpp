// Host files on a POSIX system. An output to a regular file starts as an
// unnamed file (O_TMPFILE) where the file system allows it, so that even a
// killed run leaves nothing behind; elsewhere as a hidden file named after
// the target and the process. At the commit the file is synced, given a
// name and renamed over the target in one step. A target that is a
// symbolic link stays a link: the file it names is replaced. An existing
// target that is no regular file (a device, a FIFO) is opened and written
// as it is; nothing replaces it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/run.h"
#include "host/files.h"
#include "host/memory_io.h"

namespace {

constexpr std::size_t PATH_CHARS = PATH_MAX + 64;
constexpr int TEMPORARY_ATTEMPTS = 100;

int output_fd = -1;
bool output_failed = false;
bool output_direct = false;  // written into the target itself
// Where the output goes: the target itself or, for a symbolic link, the
// file it names, so that the link stays a link; and that file's directory,
// where the temporary file must be to be renamed over it.
char output_target[PATH_CHARS] = "";
char output_directory[PATH_CHARS] = "";
const char* output_base = "";
// The temporary file's name while it has one; read by a signal handler.
char temporary_name[PATH_CHARS] = "";
volatile bool temporary_named = false;

int input_fd = -1;
int last_errno = 0;
const char* last_reason = nullptr;  // where no errno says it
// The card lock of a target card image, held from the begin to the commit.
int target_lock_fd = -1;

bool failed() {
    last_errno = errno;
    last_reason = nullptr;
    return false;
}

void drop_target_lock() {
    if (target_lock_fd >= 0) close(target_lock_fd);  // the lock goes with it
    target_lock_fd = -1;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t put = write(fd, data, size);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return failed();
        if (put == 0) {
            errno = EIO;
            return failed();
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

bool name_temporary(int attempt) {
    const int length = std::snprintf(temporary_name, sizeof temporary_name, "%s/.%s.%ld.%d.tmp", output_directory,
                                     output_base, static_cast<long>(getpid()), attempt);
    return length > 0 && static_cast<std::size_t>(length) < sizeof temporary_name;
}

bool resolve_target(const char* target) {
    struct stat info {};
    char real[PATH_MAX];
    const bool link_to_file = lstat(target, &info) == 0 && S_ISLNK(info.st_mode) && realpath(target, real) != nullptr;
    const char* path = link_to_file ? real : target;
    if (std::snprintf(output_target, sizeof output_target, "%s", path) >= static_cast<int>(sizeof output_target)) {
        errno = ENAMETOOLONG;
        return failed();
    }
    char* slash = std::strrchr(output_target, '/');
    if (slash == nullptr) {
        std::snprintf(output_directory, sizeof output_directory, ".");
        output_base = output_target;
    } else {
        std::snprintf(output_directory, sizeof output_directory, "%.*s",
                      static_cast<int>(slash == output_target ? 1 : slash - output_target), output_target);
        output_base = slash + 1;
    }
    return true;
}

int open_named_temporary(mode_t mode) {
    for (int attempt = 0; attempt < TEMPORARY_ATTEMPTS; ++attempt) {
        if (!name_temporary(attempt)) return -1;
        // Named first: a signal right after the file appears must find it.
        // (A file of this name that exists already is a stale one of an
        // earlier process with this number; dropping it loses nothing.)
        temporary_named = true;
        const int fd = open(temporary_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) return fd;
        temporary_named = false;
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// Gives the unnamed file a name, so that it can be renamed over the target.
bool link_unnamed() {
    char self[PATH_CHARS];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", output_fd);
    for (int attempt = 0; attempt < TEMPORARY_ATTEMPTS; ++attempt) {
        if (!name_temporary(attempt)) return false;
        temporary_named = true;
        if (linkat(AT_FDCWD, self, AT_FDCWD, temporary_name, AT_SYMLINK_FOLLOW) == 0) return true;
        temporary_named = false;
        if (errno != EEXIST) return failed();
    }
    return failed();
}

// A device or a FIFO is written through, as "wb" would open it.
bool begin_direct(const char* target) {
    output_fd = open(target, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (output_fd < 0) return failed();
    output_direct = true;
    return true;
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
    drop_target_lock();
}

bool output_begin(const char* target) {
    if (memory_io.out != nullptr) return true;
    static const bool released =
        (run_register([](void*) { output_abandon(); }, nullptr), true);  // at every end of the run
    (void)released;
    mode_t mode = 0666;  // narrowed by the umask for a new file
    bool keep_mode = false;
    output_failed = false;
    output_direct = false;
    struct stat info {};
    if (stat(target, &info) == 0) {
        if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return begin_direct(target);
        const int probe = open(target, O_WRONLY | O_CLOEXEC);  // no truncation: only a test
        if (probe < 0) return failed();
        close(probe);
        mode = info.st_mode & 07777;
        keep_mode = true;
    }
    if (!resolve_target(target)) return false;
    output_fd = open(output_directory, O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (output_fd < 0) output_fd = open_named_temporary(mode);
    if (output_fd < 0) return failed();
    if (keep_mode && fchmod(output_fd, mode) != 0) {  // the umask must not narrow a kept mode
        failed();
        output_failed = true;
    }
    return true;
}

void output_write(const std::uint8_t* data, std::size_t size) {
    if (memory_io.out != nullptr) {
        memory_io.out->insert(memory_io.out->end(), data, data + size);
        return;
    }
    if (!write_all(output_fd, data, size)) output_failed = true;
}

bool output_commit() {
    if (memory_io.out != nullptr) return true;
    if (output_direct) {
        const bool closed = close(output_fd) == 0 || failed();
        output_fd = -1;
        return !output_failed && closed;
    }
    bool ok = !output_failed && (fsync(output_fd) == 0 || failed());
    if (ok && !temporary_named) ok = link_unnamed();
    if (close(output_fd) != 0) ok = failed();
    output_fd = -1;
    if (ok) ok = rename(temporary_name, output_target) == 0 || failed();
    if (ok) {
        temporary_named = false;
    } else {
        output_abandon();
    }
    drop_target_lock();
    return ok;
}

bool output_begin_card(const char* target) {
    // The lock qor takes on its card image (sim/image.cpp): flock, whole file.
    const int fd = open(target, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const bool held = errno == EWOULDBLOCK;
            failed();
            close(fd);
            if (held) last_reason = "in use by a qor run (the card image is locked)";
            return false;
        }
        target_lock_fd = fd;
    }
    if (output_begin(target)) return true;
    drop_target_lock();
    return false;
}

bool input_open(const char* name) {
    if (memory_io.in != nullptr) {
        memory_io.at = 0;
        return true;
    }
    input_fd = open(name, O_RDONLY | O_CLOEXEC);
    if (input_fd < 0) return failed();
    struct stat info {};
    if (fstat(input_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        failed();
        input_close();
        return false;
    }
    return true;
}

long long input_size() {
    if (memory_io.in != nullptr) return static_cast<long long>(memory_io.in->size());
    struct stat info {};
    return fstat(input_fd, &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

std::size_t input_read(std::uint8_t* into, std::size_t size) {
    if (memory_io.in != nullptr) return memory_read(into, size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = read(input_fd, into + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

void input_rewind() {
    if (memory_io.in != nullptr) {
        memory_io.at = 0;
        return;
    }
    lseek(input_fd, 0, SEEK_SET);
}

void input_close() {
    if (memory_io.in != nullptr) return;
    if (input_fd >= 0) close(input_fd);
    input_fd = -1;
}

std::vector<std::string> host_directory_names(const char* path) {
    std::vector<std::string> names;
    DIR* d = opendir(path);
    if (d == nullptr) return names;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    return names;
}

bool host_rename(const char* from, const char* to) { return rename(from, to) == 0 || failed(); }

bool host_lock_shared(const char* path, bool wait) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    while (flock(fd, LOCK_SH | (wait ? 0 : LOCK_NB)) != 0) {
        if (errno == EINTR) continue;
        close(fd);
        return false;
    }
    return true;  // held, with its descriptor, until the process ends
}

bool host_remove(const char* path) { return unlink(path) == 0 || failed(); }

bool host_append(const char* path, const std::uint8_t* data, std::size_t size) {
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return failed();
    const bool ok = write_all(fd, data, size);
    close(fd);
    return ok;
}

std::string host_absolute(const char* path) {
    char resolved[PATH_MAX];
    if (realpath(path, resolved) != nullptr) return resolved;
    if (path[0] == '/') return path;
    char here[PATH_MAX];
    return getcwd(here, sizeof here) != nullptr ? std::string(here) + "/" + path : path;
}

bool host_make_directories(const char* path) {
    std::string made;
    const std::string whole = path;
    for (std::size_t at = 0; at != std::string::npos;) {
        const std::size_t slash = whole.find('/', at + 1);
        made = whole.substr(0, slash);
        at = slash;
        if (made.empty() || made == "/") continue;
        struct stat st {};
        if (::mkdir(made.c_str(), 0777) != 0 &&
            (errno != EEXIST || ::stat(made.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
            if (errno == EEXIST) errno = ENOTDIR;
            last_errno = errno;
            last_reason = nullptr;
            return false;
        }
    }
    return true;
}

const char* host_file_error() { return last_reason != nullptr ? last_reason : std::strerror(last_errno); }

void output_to_memory(std::vector<std::uint8_t>* into) { memory_io.out = into; }

void input_from_memory(const std::vector<std::uint8_t>* from) {
    memory_io.in = from;
    memory_io.at = 0;
}
