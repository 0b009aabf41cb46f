// The Arduino card reader as its users have it, for tests: the reader's own
// firmware (an Uno's .elf, built from its public source) run unmodified in
// the AVR simulator, with the simulated card on its SPI bus and its UART
// on a pseudo-terminal that the memcarduino link opens as it opens a USB
// serial port.
//
// The card side follows the card's facts: the card answers each byte as the
// simulated card does (sim/card.cpp, through the fault layer, so that
// QOR_SIM_FAULTS and QOR_CARD apply as they do to the sim link), pulls /ACK
// low for 2 us some 10 us after every byte it acknowledges, and starts again
// when select (pin 10, PB2) rises; /ACK is pin 2 (PD2), whose rising edge
// the firmware counts. With no card the data line stays high (0xFF) and no
// /ACK comes.
//
// The board side: the UART runs at the baud rate the firmware set; a host
// whose port is set to another gets nothing through (as framing errors
// drop every byte). With --reset-on-open the board resets when the port is
// opened, as an Uno's DTR does, and spends --boot-ms in its bootloader,
// which eats what arrives meanwhile. The simulation keeps to real time (or
// --speed times it): the firmware's own waits are its own.
//
// Card-side faults beyond QOR_SIM_FAULTS: --drop-ack N,... leaves out the
// /ACK of the N-th acknowledged byte (counted from 1 over the run);
// --flip N,... flips a bit of the 10th data byte of the N-th frame read.
//
// Usage: qor_reader_sim FIRMWARE.elf PORT_LINK [--reset-on-open]
//        [--boot-ms N] [--speed X] [--drop-ack LIST] [--flip LIST]
// It prints "ready" once PORT_LINK names the port, and runs until SIGTERM;
// then, on standard error, the firmware's own time for a frame read.
#include <fcntl.h>
#include <poll.h>
#include <simavr/avr_ioport.h>
#include <simavr/avr_spi.h>
#include <simavr/avr_uart.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_elf.h>
#include <simavr/sim_irq.h>
#include <simavr/sim_time.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <thread>

#include "sim/faults.h"
#include "sim/start.h"

namespace {

constexpr const char* MCU = "atmega328p";
constexpr std::uint32_t CPU_HZ = 16000000;
constexpr std::uint32_t ACK_AFTER_US = 10;  // the card's /ACK some 10 us after the byte
constexpr std::uint32_t ACK_LOW_US = 2;
constexpr std::uint32_t POLL_EVERY_US = 50;  // the port looked at, in simulated time
constexpr unsigned FIRMWARE_BAUD = 115200;
constexpr int DEFAULT_BOOT_MS = 1500;
constexpr unsigned FLIPPED_BYTE = 10;     // of a read's data
constexpr unsigned READ_DATA_START = 10;  // bytes of a read before its data

volatile std::sig_atomic_t ending = 0;

struct Reader {
    avr_t* avr = nullptr;
    int master = -1;
    bool xon = true;
    std::deque<std::uint8_t> to_board;
    bool opened = false;
    bool reset_on_open = false;
    int boot_ms = DEFAULT_BOOT_MS;
    double speed = 1.0;
    std::chrono::steady_clock::time_point booting_until{};
    std::chrono::steady_clock::time_point started{};
    avr_cycle_count_t cycle_at_start = 0;
    // The card's side.
    bool selected = false;
    unsigned position = 0;  // bytes of this command
    bool reading = false;
    unsigned acked = 0;  // acknowledged bytes over the run
    unsigned reads = 0;  // read commands over the run
    std::set<unsigned> drop_ack;
    std::set<unsigned> flip;
    // The firmware's own time for a frame read, from the command's first
    // byte on the line to the answer's last: its floor.
    unsigned command_left = 0;  // bytes of the command under way still to come
    bool timing = false;
    avr_cycle_count_t timed_from = 0;
    unsigned answered = 0;
    avr_cycle_count_t read_cycles = 0;
    unsigned timed_reads = 0;
    avr_irq_t* ack_pin = nullptr;
    avr_irq_t* spi_in = nullptr;
    avr_irq_t* uart_in = nullptr;
};

Reader reader;

std::set<unsigned> numbers(const char* text) {
    std::set<unsigned> out;
    std::string s = text;
    std::size_t at = 0;
    while (at < s.size()) {
        const std::size_t comma = s.find(',', at);
        out.insert(static_cast<unsigned>(std::strtoul(s.substr(at, comma - at).c_str(), nullptr, 10)));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return out;
}

// Whether the host's port is set to the firmware's baud rate.
bool host_baud_matches() {
    termios mode{};
    if (tcgetattr(reader.master, &mode) != 0) return true;
    return cfgetospeed(&mode) == B115200 || FIRMWARE_BAUD != 115200;
}

avr_cycle_count_t ack_rise(avr_t*, avr_cycle_count_t, void*) {
    avr_raise_irq(reader.ack_pin, 1);
    return 0;
}

avr_cycle_count_t ack_fall(avr_t* avr, avr_cycle_count_t, void*) {
    avr_raise_irq(reader.ack_pin, 0);
    avr_cycle_timer_register_usec(avr, ACK_LOW_US, ack_rise, nullptr);
    return 0;
}

// A byte the firmware sent on SPI: the card's answer to it goes back in
// the same exchange, and its /ACK follows.
void spi_out(avr_irq_t*, std::uint32_t value, void*) {
    if (!reader.selected) {
        avr_raise_irq(reader.spi_in, 0xFF);
        return;
    }
    std::uint8_t answer = faults_answer();
    const unsigned at = reader.position++;
    if (at == 1) reader.reading = value == 0x52;
    if (at == 1 && reader.reading) ++reader.reads;
    if (reader.reading && at == READ_DATA_START + FLIPPED_BYTE && reader.flip.count(reader.reads) != 0) answer ^= 0x04;
    avr_raise_irq(reader.spi_in, answer);
    if (!faults_take(static_cast<std::uint8_t>(value))) return;
    ++reader.acked;
    if (reader.drop_ack.count(reader.acked) != 0) return;
    avr_cycle_timer_register_usec(reader.avr, ACK_AFTER_US, ack_fall, nullptr);
}

void select_pin(avr_irq_t*, std::uint32_t value, void*) {
    const bool selected = value == 0;
    if (selected == reader.selected) return;
    reader.selected = selected;
    if (selected) {
        reader.position = 0;
        reader.reading = false;
        faults_begin();
    } else {
        faults_end();
    }
}

constexpr std::uint8_t READ_COMMAND = 0xA2;
constexpr std::uint8_t WRITE_COMMAND = 0xA3;
constexpr unsigned READ_ANSWER = 130;

void uart_out(avr_irq_t*, std::uint32_t value, void*) {
    if (reader.timing && ++reader.answered == READ_ANSWER) {
        reader.read_cycles += reader.avr->cycle - reader.timed_from;
        ++reader.timed_reads;
        reader.timing = false;
    }
    if (!reader.opened || !host_baud_matches()) return;  // nobody listens, or framing errors
    const auto byte = static_cast<std::uint8_t>(value);
    while (write(reader.master, &byte, 1) < 0 && errno == EINTR) {
    }
}

void uart_xon(avr_irq_t*, std::uint32_t, void*) { reader.xon = true; }
void uart_xoff(avr_irq_t*, std::uint32_t, void*) { reader.xon = false; }

void feed_board() {
    while (reader.xon && !reader.to_board.empty()) {
        const std::uint8_t b = reader.to_board.front();
        reader.to_board.pop_front();
        if (reader.command_left > 0) {
            --reader.command_left;
        } else if (b == READ_COMMAND) {
            reader.command_left = 2;
            reader.timing = true;
            reader.timed_from = reader.avr->cycle;
            reader.answered = 0;
        } else if (b == WRITE_COMMAND) {
            reader.command_left = 2 + 128 + 1;
        }
        avr_raise_irq(reader.uart_in, b);
    }
}

avr_cycle_count_t poll_port(avr_t* avr, avr_cycle_count_t when, void*);

// A reset clears the simulator's timers: the port's is set again.
void start_board() {
    avr_reset(reader.avr);
    reader.xon = true;
    reader.selected = false;
    avr_raise_irq(reader.ack_pin, 1);
    avr_cycle_timer_register_usec(reader.avr, POLL_EVERY_US, poll_port, nullptr);
}

// The port, looked at every POLL_EVERY_US of simulated time: its opening
// (a reset, where the board has one), what the host sent.
avr_cycle_count_t poll_port(avr_t* avr, avr_cycle_count_t when, void*) {
    pollfd p{reader.master, POLLIN, 0};
    poll(&p, 1, 0);
    const bool open = (p.revents & POLLHUP) == 0;
    if (open && !reader.opened) {
        reader.opened = true;
        reader.to_board.clear();
        if (reader.reset_on_open) {
            reader.booting_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(reader.boot_ms);
        }
    } else if (!open && reader.opened) {
        reader.opened = false;
    }
    if (open && (p.revents & POLLIN) != 0) {
        std::uint8_t chunk[256];
        const ssize_t n = read(reader.master, chunk, sizeof chunk);
        if (n > 0 && host_baud_matches()) reader.to_board.insert(reader.to_board.end(), chunk, chunk + n);
    }
    feed_board();
    return when + avr_usec_to_cycles(avr, POLL_EVERY_US);
}

// Simulated time kept to real time times the speed: no faster, so that
// the firmware's time-outs and the host's meet as on a desk.
void keep_pace() {
    const double simulated_us =
        static_cast<double>(avr_cycles_to_usec(reader.avr, reader.avr->cycle - reader.cycle_at_start));
    const double real_us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - reader.started).count();
    const double ahead_us = simulated_us / reader.speed - real_us;
    if (ahead_us > 2000) std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(ahead_us)));
}

// The bootloader's time after a reset: what arrives is eaten, the sketch
// has not started.
void boot() {
    while (std::chrono::steady_clock::now() < reader.booting_until && ending == 0) {
        std::uint8_t chunk[256];
        while (read(reader.master, chunk, sizeof chunk) > 0) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    reader.booting_until = {};
    reader.to_board.clear();
    start_board();
    reader.started = std::chrono::steady_clock::now();
    reader.cycle_at_start = reader.avr->cycle;
}

void on_signal(int) { ending = 1; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: qor_reader_sim FIRMWARE.elf PORT_LINK [--reset-on-open] [--boot-ms N] [--speed X] "
                     "[--drop-ack LIST] [--flip LIST]\n");
        return 2;
    }
    const std::string link = argv[2];
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--reset-on-open") {
            reader.reset_on_open = true;
            continue;
        }
        ++i;
        if (a == "--boot-ms")
            reader.boot_ms = std::atoi(value);
        else if (a == "--speed")
            reader.speed = std::atof(value) > 0 ? std::atof(value) : 1.0;
        else if (a == "--drop-ack")
            reader.drop_ack = numbers(value);
        else if (a == "--flip")
            reader.flip = numbers(value);
        else {
            std::fprintf(stderr, "qor_reader_sim: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    std::string notice;
    sim_start_from_environment(&notice);
    faults_card_in_slot(!faults_in_force().nocard);

    elf_firmware_t firmware{};
    if (elf_read_firmware(argv[1], &firmware) != 0) {
        std::fprintf(stderr, "qor_reader_sim: cannot read the firmware %s\n", argv[1]);
        return 1;
    }
    reader.avr = avr_make_mcu_by_name(MCU);
    if (reader.avr == nullptr) return 1;
    avr_init(reader.avr);
    reader.avr->log = 0;
    avr_load_firmware(reader.avr, &firmware);
    reader.avr->frequency = CPU_HZ;

    reader.master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (reader.master < 0 || grantpt(reader.master) != 0 || unlockpt(reader.master) != 0) {
        std::perror("qor_reader_sim: pty");
        return 1;
    }
    // The line as a USB serial port is: raw, until the host sets it.
    const int slave = open(ptsname(reader.master), O_RDWR | O_NOCTTY);
    termios mode{};
    tcgetattr(slave, &mode);
    cfmakeraw(&mode);
    cfsetispeed(&mode, B9600);
    cfsetospeed(&mode, B9600);
    tcsetattr(slave, TCSANOW, &mode);
    close(slave);
    unlink(link.c_str());
    if (symlink(ptsname(reader.master), link.c_str()) != 0) {
        std::perror("qor_reader_sim: symlink");
        return 1;
    }

    reader.spi_in = avr_io_getirq(reader.avr, AVR_IOCTL_SPI_GETIRQ(0), SPI_IRQ_INPUT);
    avr_irq_register_notify(avr_io_getirq(reader.avr, AVR_IOCTL_SPI_GETIRQ(0), SPI_IRQ_OUTPUT), spi_out, nullptr);
    avr_irq_register_notify(avr_io_getirq(reader.avr, AVR_IOCTL_IOPORT_GETIRQ('B'), 2), select_pin, nullptr);
    reader.ack_pin = avr_io_getirq(reader.avr, AVR_IOCTL_IOPORT_GETIRQ('D'), 2);
    reader.uart_in = avr_io_getirq(reader.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
    avr_irq_register_notify(avr_io_getirq(reader.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT), uart_out, nullptr);
    avr_irq_register_notify(avr_io_getirq(reader.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XON), uart_xon, nullptr);
    avr_irq_register_notify(avr_io_getirq(reader.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XOFF), uart_xoff,
                            nullptr);
    // The UART's own pace between bytes, not the simulator's fast path.
    std::uint32_t flags = 0;
    avr_ioctl(reader.avr, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
    flags &= ~static_cast<std::uint32_t>(AVR_UART_FLAG_STDIO | AVR_UART_FLAG_POLL_SLEEP);
    avr_ioctl(reader.avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
    avr_raise_irq(reader.ack_pin, 1);
    avr_cycle_timer_register_usec(reader.avr, POLL_EVERY_US, poll_port, nullptr);

    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
    std::printf("ready\n");
    std::fflush(stdout);
    reader.started = std::chrono::steady_clock::now();
    reader.cycle_at_start = reader.avr->cycle;
    unsigned steps = 0;
    while (ending == 0) {
        if (reader.booting_until != std::chrono::steady_clock::time_point{}) boot();
        const int state = avr_run(reader.avr);
        if (state == cpu_Done || state == cpu_Crashed) {
            std::fprintf(stderr, "qor_reader_sim: the firmware stopped (state %d)\n", state);
            break;
        }
        if (++steps % 4096 == 0) keep_pace();
    }
    unlink(link.c_str());
    // What the ELF reader allocated, which the simulator copied when it
    // loaded the firmware.
    for (std::uint32_t i = 0; i < firmware.symbolcount; ++i) std::free(firmware.symbol[i]);
    std::free(static_cast<void*>(firmware.symbol));
    std::free(firmware.flash);
    std::free(firmware.eeprom);
    if (reader.timed_reads > 0) {
        std::fprintf(
            stderr, "firmware: %u frame reads, %.2f ms each in its own time\n", reader.timed_reads,
            static_cast<double>(avr_cycles_to_usec(reader.avr, reader.read_cycles / reader.timed_reads)) / 1000.0);
    }
    return 0;
}
