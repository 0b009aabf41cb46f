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
// Drops whatever has come and not been read (an answer that came late).
void serial_drain(SerialPort* port);
// Brings the stream back in step after an attempt that did not end
// cleanly: reads and drops whatever comes until the line has been quiet
// for `quiet_ms` (an answer that came late, the rest of a split one, stray
// bytes). SERIAL_TIMEOUT where it never went quiet within `limit_ms` (a
// flood), SERIAL_GONE where the port went away.
SerialResult serial_settle(SerialPort* port, int quiet_ms, int limit_ms);
// Whether a byte waits unread now: an answer nobody asked for.
bool serial_pending(SerialPort* port);
// How long `bytes` take on the line at `baud`, in whole milliseconds.
int serial_line_ms(unsigned baud, std::size_t bytes);
// What the last failure was, for messages.
std::string serial_reason(const SerialPort& port);
