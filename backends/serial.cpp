// Serial ports through termios, and TCP bridges through sockets. Reads
// wait with poll against a deadline, so a late answer costs no more than
// its time-out and nothing else ever sleeps.
#include "backends/serial.h"

#include <fcntl.h>
#include <grp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr const char* TCP_PREFIX = "tcp:";
// The same reason serves both ways a taken port shows itself: open failing with EBUSY and the lock
// failing with EWOULDBLOCK.
constexpr const char* IN_USE = "in use by another run (another qor, or a program that holds the port)";

// Milliseconds on the monotonic clock, so setting the system time never moves a deadline. The
// value has meaning only as a difference from another reading.
long long now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// A rate not listed here is run at 115200 without an error.
speed_t speed_of(unsigned baud) {
    switch (baud) {
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 230400: return B230400;
        default: return B115200;
    }
}

// Permission refused: the group that owns the device is the one to join.
std::string permission_reason(const std::string& path) {
    std::string why = std::strerror(EACCES);
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        // A group id with no entry gives null; the plain system text then stands without the
        // advice.
        const group* owner = getgrgid(info.st_gid);
        if (owner != nullptr) {
            why += std::string(" (join the group ") + owner->gr_name + ": sudo usermod -aG " + owner->gr_name +
                   " $USER, then log in again)";
        }
    }
    return why;
}

// Splits at the last colon, so a host may hold colons itself: "::1:9000" gives host "::1" and
// service "9000". The port is filled in only on success; each failure sets the error text and
// leaves port->fd as it was.
bool open_tcp(SerialPort* port, const std::string& where, std::string* error) {
    const std::size_t colon = where.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == where.size()) {
        *error = "a TCP bridge is tcp:HOST:PORT";
        return false;
    }
    const std::string host = where.substr(0, colon);
    const std::string service = where.substr(colon + 1);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int looked_up = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (looked_up != 0) {
        *error = std::string("cannot find it: ") + gai_strerror(looked_up);
        return false;
    }
    int fd = -1;
    int last = ECONNREFUSED;
    // Tries the addresses in the resolver's order and stops at the first that connects. A failed
    // one is closed and fd set back to -1, which is what lets the loop go on; the last connect
    // error becomes the reported reason.
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            last = errno;
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) {
        *error = std::string("cannot connect: ") + std::strerror(last);
        return false;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // each command goes out at once
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {  // reads wait in poll, never in read
        *error = std::string("cannot set the connection's mode: ") + std::strerror(errno);
        close(fd);
        return false;
    }
    port->fd = fd;
    port->tcp = true;
    return true;
}

}  // namespace

// The rate matters only to a real port, as a TCP bridge returns before it is used. On failure the
// name is already stored but port->fd is unchanged, and the descriptor opened here has been
// closed.
bool serial_open(SerialPort* port, const std::string& name, unsigned baud, std::string* error) {
    port->name = name;
    if (name.rfind(TCP_PREFIX, 0) == 0) return open_tcp(port, name.substr(std::strlen(TCP_PREFIX)), error);
    const int fd = open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = errno == EACCES  ? permission_reason(name)
                 : errno == EBUSY ? std::string(IN_USE)
                                  : std::string(std::strerror(errno));
        return false;
    }
    // One run a port: a second one is refused at once, never let write.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *error = errno == EWOULDBLOCK ? std::string(IN_USE) : std::string("cannot lock it: ") + std::strerror(errno);
        close(fd);
        return false;
    }
    // The settings are touched only once the lock is held, so a second run that the lock refuses
    // cannot disturb the line of the first.
    termios mode{};
    if (tcgetattr(fd, &mode) != 0) {
        *error = errno == ENOTTY ? std::string("not a serial port") : std::strerror(errno);
        close(fd);
        return false;
    }
    cfmakeraw(&mode);
    // CLOCAL ignores the carrier line and CREAD turns the receiver on. With the flags cleared
    // next, the line has 8 data bits, no parity, one stop bit and no hardware flow control, the
    // ten bits a byte that serial_line_ms counts.
    mode.c_cflag |= CLOCAL | CREAD;
    mode.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
    // With both at zero a read returns at once with what is there, even nothing; the waiting is
    // left to poll.
    mode.c_cc[VMIN] = 0;
    mode.c_cc[VTIME] = 0;
    if (cfsetispeed(&mode, speed_of(baud)) != 0 || cfsetospeed(&mode, speed_of(baud)) != 0 ||
        tcsetattr(fd, TCSANOW, &mode) != 0) {
        *error = std::strerror(errno);
        close(fd);
        return false;
    }
    (void)ioctl(fd, TIOCEXCL);  // no other program opens it meanwhile (a pseudo-terminal may refuse: no matter)
    port->fd = fd;
    port->tcp = false;
    return true;
}

// May be called again on a closed port, since fd is then -1. Exclusive mode belongs to the
// terminal and not to the descriptor, so it is lifted while the descriptor is still open.
void serial_close(SerialPort* port) {
    if (port->fd >= 0) {
        if (!port->tcp) (void)ioctl(port->fd, TIOCNXCL);
        close(port->fd);  // the lock goes with it
    }
    port->fd = -1;
}

void serial_modem_lines(SerialPort* port, bool dtr, bool rts) {
    if (port->tcp) return;
    int lines = 0;
    if (ioctl(port->fd, TIOCMGET, &lines) != 0) return;  // no modem lines here
    // Both lines are changed in the word just read and set by one call, so the other modem lines
    // keep their state.
    lines = dtr ? (lines | TIOCM_DTR) : (lines & ~TIOCM_DTR);
    lines = rts ? (lines | TIOCM_RTS) : (lines & ~TIOCM_RTS);
    (void)ioctl(port->fd, TIOCMSET, &lines);
}

// Sends all of the data, going on after a partial write from the first byte not yet taken. On
// failure some bytes may already have gone out, and their number is not reported.
SerialResult serial_write(SerialPort* port, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a broken connection into EPIPE instead of a SIGPIPE, which would by
        // default end the process.
        const ssize_t put = port->tcp ? send(port->fd, data, size, MSG_NOSIGNAL) : write(port->fd, data, size);
        if (put > 0) {
            data += put;
            size -= static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && errno == EAGAIN) {
            pollfd wait{port->fd, POLLOUT, 0};
            // The second is counted anew for each wait, so it bounds one stall and not the whole
            // write.
            if (poll(&wait, 1, 1000) > 0 && (wait.revents & (POLLERR | POLLHUP)) == 0) continue;
            errno = wait.revents != 0 ? EIO : ETIMEDOUT;
        }
        port->last_error = put == 0 ? EIO : errno;
        return errno == ETIMEDOUT ? SERIAL_TIMEOUT : SERIAL_GONE;
    }
    return SERIAL_OK;
}

// One deadline covers all the bytes, however many pieces they come in. On a time-out or a lost
// port, `got` still tells how many arrived. A timeout_ms of zero reads nothing, even if bytes are
// waiting, because the deadline is checked before the first poll.
SerialResult serial_read(SerialPort* port, std::uint8_t* into, std::size_t size, int timeout_ms, std::size_t* got) {
    std::size_t done = 0;
    const long long deadline = now_ms() + timeout_ms;
    SerialResult result = SERIAL_OK;
    while (done < size) {
        const long long left = deadline - now_ms();
        if (left <= 0) {
            result = SERIAL_TIMEOUT;
            break;
        }
        pollfd wait{port->fd, POLLIN, 0};
        const int ready = poll(&wait, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            result = SERIAL_TIMEOUT;
            break;
        }
        const ssize_t n = read(port->fd, into + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // Readiness can prove empty by the time of the read; the loop then polls again for the
        // time left.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Zero bytes with data announced: the other end has closed.
        port->last_error = n == 0 ? EPIPE : errno;
        result = SERIAL_GONE;
        break;
    }
    if (got != nullptr) *got = done;
    return result;
}

// Drops input until the line has been silent for quiet_ms. The limit is checked only after a read,
// so the call can outlast it by about one quiet time: with 50 and 200, a last byte at 190 ms still
// gives SERIAL_OK at about 240 ms, while one at 210 ms gives SERIAL_TIMEOUT.
SerialResult serial_settle(SerialPort* port, int quiet_ms, int limit_ms) {
    const long long deadline = now_ms() + limit_ms;
    while (true) {
        pollfd wait{port->fd, POLLIN, 0};
        const int ready = poll(&wait, 1, quiet_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return SERIAL_OK;  // quiet for quiet_ms: in step
        std::uint8_t scrap[256];
        const ssize_t n = read(port->fd, scrap, sizeof scrap);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
            port->last_error = n == 0 ? EPIPE : errno;
            return SERIAL_GONE;
        }
        if (now_ms() >= deadline) return SERIAL_TIMEOUT;
    }
}

// Looks without waiting and takes nothing. The far end closing a TCP connection also counts as
// input here; the next read then finds zero bytes.
bool serial_pending(SerialPort* port) {
    pollfd wait{port->fd, POLLIN, 0};
    return poll(&wait, 1, 0) > 0 && (wait.revents & POLLIN) != 0;
}

int serial_quiet_ms(const SerialStep& step) {
    constexpr int QUIET_MARGIN_MS = 20;  // beyond an answer's own time on the line
    const int answer = step.answer_ms + QUIET_MARGIN_MS;
    return step.timed_out ? std::max(step.timeout_ms, answer) : answer;
}

SerialResult serial_in_step(SerialPort* port, SerialStep* step) {
    if (!step->unsettled && !serial_pending(port)) return SERIAL_OK;
    const int quiet = serial_quiet_ms(*step);
    const SerialResult r = serial_settle(port, quiet, quiet * SERIAL_SETTLE_QUIETS);
    if (r == SERIAL_GONE) return r;
    step->unsettled = r != SERIAL_OK;
    step->timed_out = false;
    return r;
}

void serial_out_of_step(SerialStep* step, bool timed_out) {
    step->unsettled = true;
    step->timed_out = timed_out;
}

// Rounded up, so the time is never too short: 140 bytes at 115200 are 1400 bits, 12.15 ms, and
// give 13. The rate must not be zero.
int serial_line_ms(unsigned baud, std::size_t bytes) {
    constexpr unsigned BITS_A_BYTE = 10;  // start, 8 data, stop
    return static_cast<int>((bytes * BITS_A_BYTE * 1000 + baud - 1) / baud);
}

std::string serial_reason(const SerialPort& port) {
    if (port.last_error == EPIPE) return port.tcp ? "the bridge closed the connection" : "the port was closed";
    // A bridge that closes while a command it never read waits resets the
    // connection instead: the same end, said the same way.
    if (port.tcp && port.last_error == ECONNRESET) return "the bridge closed the connection";
    return std::strerror(port.last_error);
}
