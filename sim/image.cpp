// Card image persistence. Every stored frame is written to the file with one
// pwrite at its offset, together with its trace line, so a run killed at any point leaves every frame the
// card accepted and no other byte changed. The image is locked with flock
// for the whole run; the lock goes with the process.
#include "sim/image.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/start.h"
#include "sim/trace.h"

namespace {

// The card's bytes, and the file they are kept in (with its lock).
struct Image {
    std::uint8_t bytes[SIM_IMAGE_BYTES] = {};
    int fd = -1;
};
constinit Image card_image;

constexpr std::size_t FORMAT_DIRECTORY_FRAMES = 15;

std::string reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool read_whole(int fd, std::uint8_t* into, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = pread(fd, into + done, size - done, static_cast<off_t>(done));
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool write_whole(int fd, const std::uint8_t* from, std::size_t size, off_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = pwrite(fd, from + done, size - done, offset + static_cast<off_t>(done));
        if (put <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// A new file is built under a temporary name and put in place whole, so a
// run stopped while creating it never leaves a short image behind.
bool create_formatted(const char* path, bool* created, std::string* error) {
    const std::string temporary = std::string(path) + "." + std::to_string(getpid()) + ".new";
    const int fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = reason("cannot create it");
        return false;
    }
    std::uint8_t fresh[SIM_IMAGE_BYTES];
    sim_formatted_image(fresh);
    const bool written = write_whole(fd, fresh, sizeof fresh, 0) && fsync(fd) == 0;
    close(fd);
    // Another run that created the same image first wins; this one opens it.
    *created = written && link(temporary.c_str(), path) == 0;
    const bool there = *created || (written && errno == EEXIST);
    if (!there) *error = reason("cannot create it");
    unlink(temporary.c_str());
    return there;
}

void store(std::uint16_t address, const std::uint8_t* data) {
    const std::size_t offset = static_cast<std::size_t>(address) * SIM_FRAME_BYTES;
    std::memcpy(card_image.bytes + offset, data, SIM_FRAME_BYTES);
    if (card_image.fd >= 0 && !write_whole(card_image.fd, data, SIM_FRAME_BYTES, static_cast<off_t>(offset))) {
        // A card that cannot keep what it accepted is a broken card: the run
        // ends rather than go on as if the frame were stored.
        std::fprintf(stderr, "qor: card image: cannot store frame %u: %s\n", static_cast<unsigned>(address),
                     std::strerror(errno));
        std::exit(SIM_EXIT_SETUP);
    }
}

}  // namespace

void sim_formatted_image(std::uint8_t* into) {
    std::memset(into, 0, SIM_IMAGE_BYTES);
    into[0] = 'M';
    into[1] = 'C';
    into[SIM_FRAME_BYTES - 1] = 0x0E;
    for (std::size_t n = 1; n <= FORMAT_DIRECTORY_FRAMES; ++n) {
        std::uint8_t* frame = into + n * SIM_FRAME_BYTES;
        frame[0] = 0xA0;
        frame[8] = 0xFF;
        frame[9] = 0xFF;
        frame[SIM_FRAME_BYTES - 1] = 0xA0;
    }
}

bool image_open_file(const char* path, bool* created, std::string* error, bool read_only) {
    *created = false;
    struct stat info {};
    if (stat(path, &info) != 0) {
        if (errno != ENOENT) {
            *error = reason("cannot read it");
            return false;
        }
        if (!create_formatted(path, created, error)) {
            return false;
        }
    } else if (S_ISDIR(info.st_mode)) {
        *error = "is a directory";
        return false;
    }
    const int fd = open(path, (read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (fd < 0) {
        *error = reason(read_only ? "cannot open it for reading" : "cannot open it for reading and writing");
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *error = errno == EWOULDBLOCK ? "in use by another run" : reason("cannot lock it");
        close(fd);
        return false;
    }
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != static_cast<off_t>(SIM_IMAGE_BYTES)) {
        *error = "not a card image of " + std::to_string(SIM_IMAGE_BYTES) + " bytes (it has " +
                 std::to_string(static_cast<long long>(info.st_size)) + ")";
        close(fd);
        return false;
    }
    if (!read_whole(fd, card_image.bytes, SIM_IMAGE_BYTES)) {
        *error = reason("cannot read it");
        close(fd);
        return false;
    }
    card_image.fd = fd;
    return true;
}

void image_use_memory(const std::uint8_t* initial) {
    std::memcpy(card_image.bytes, initial, SIM_IMAGE_BYTES);
    card_image.fd = -1;
}

const std::uint8_t* image_frame(std::uint16_t address) {
    return card_image.bytes + static_cast<std::size_t>(address) * SIM_FRAME_BYTES;
}

void image_store_traced(std::uint16_t address, const std::uint8_t* data, const char* trace_line,
                        std::size_t trace_length) {
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    if (data != nullptr) store(address, data);
    if (trace_length > 0) sim_log_line(SIM_TRACE_LOG, trace_line, trace_length);
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

void image_close() {
    if (card_image.fd >= 0) close(card_image.fd);
    card_image.fd = -1;
}
