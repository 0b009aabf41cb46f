// The port of a serial adaptor: a serial device or pseudo-terminal through
// plain termios (raw, 8N1, the speed asked for), or a TCP connection to a
// serial bridge ("tcp:HOST:PORT"). Every read has a time-out; a port that
// reads EIO, hangs up or closes has gone away. DTR and RTS are set where
// the port has them; a port without them (a pseudo-terminal, a socket) is
// no error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct SerialPort {
    int fd = -1;
    std::string name;  // as the user gave it, for messages
    bool tcp = false;
    int last_error = 0;  // errno of the last failure
};

// Opens `name` at `baud`, for this run alone: a serial device is taken
// exclusively (TIOCEXCL, and an flock that a second run meets at once).
// False with *error (the system's reason; for a device the user may not
// open, the group to join; for one in use, that it is).
bool serial_open(SerialPort* port, const std::string& name, unsigned baud, std::string* error);
void serial_close(SerialPort* port);
// Sets the modem lines where the port has them.
void serial_modem_lines(SerialPort* port, bool dtr, bool rts);

enum SerialResult { SERIAL_OK, SERIAL_TIMEOUT, SERIAL_GONE };
// The whole of `data` in one write (as one command goes to an adaptor).
SerialResult serial_write(SerialPort* port, const std::uint8_t* data, std::size_t size);
// Exactly `size` bytes, all within `timeout_ms` of the call; *got says how
// many came where they did not all come.
SerialResult serial_read(SerialPort* port, std::uint8_t* into, std::size_t size, int timeout_ms,
                         std::size_t* got = nullptr);
// Brings the stream back in step after an attempt that did not end
// cleanly: reads and drops whatever comes until the line has been quiet
// for `quiet_ms` (an answer that came late, the rest of a split one, stray
// bytes). SERIAL_TIMEOUT where it never went quiet within `limit_ms` (a
// flood), SERIAL_GONE where the port went away.
SerialResult serial_settle(SerialPort* port, int quiet_ms, int limit_ms);
// Whether a byte waits unread now: an answer nobody asked for.
bool serial_pending(SerialPort* port);

// An adaptor's stream kept in step, for every serial back end: after an
// attempt that did not end cleanly (no answer, a short or spoilt one, a
// byte nobody asked for), nothing is sent until the line has been quiet
// longer than an answer takes (as long as the time-out after a time-out:
// the answer may still be on its way), and what came meanwhile is
// dropped; a byte waiting before a command says the same.
struct SerialStep {
    int answer_ms = 0;   // the longest answer's time on the line
    int timeout_ms = 0;  // an answer's time-out
    bool unsettled = false;
    bool timed_out = false;
};
// How long the line must be quiet to be in step again.
int serial_quiet_ms(const SerialStep& step);
// Before a command: SERIAL_OK once in step, SERIAL_TIMEOUT where the line
// was never quiet within SERIAL_SETTLE_QUIETS quiet times (a flood: this
// attempt fails, and the next tries again), SERIAL_GONE.
constexpr int SERIAL_SETTLE_QUIETS = 20;
SerialResult serial_in_step(SerialPort* port, SerialStep* step);
// After an attempt that did not end cleanly; `timed_out` for want of an
// answer, which may still come.
void serial_out_of_step(SerialStep* step, bool timed_out);
// How long `bytes` take on the line at `baud`, in whole milliseconds.
int serial_line_ms(unsigned baud, std::size_t bytes);
// What the last failure was, for messages.
std::string serial_reason(const SerialPort& port);
