// Append-only log files of the simulator.
#include "sim/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Indexed by SimLog value; -1 marks a log that is not open, whose lines are dropped.
int log_fd[2] = {-1, -1};

}  // namespace

bool sim_log_open(SimLog log, const char* path, std::string* error) {
    // O_APPEND puts each write at the file's current end, so earlier contents stay.
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    log_fd[log] = fd;
    return true;
}

bool sim_log_enabled(SimLog log) { return log_fd[log] >= 0; }

void sim_log_line(SimLog log, const char* text, std::size_t length) {
    if (log_fd[log] >= 0) {
        (void)!write(log_fd[log], text, length);
    }
}

void sim_log_close_all() {
    for (int& fd : log_fd) {
        if (fd >= 0) {
            close(fd);
            // Without this, a later line could go to whatever file reuses the number.
            fd = -1;
        }
    }
}
