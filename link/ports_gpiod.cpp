// The binding for a Linux board with the card on five GPIO lines, through
// the kernel's GPIO character device (libgpiod): select, clock and command
// out; data and acknowledge in, with the pull-up bias, since the card drives
// them open-drain. It models the SSG as the program drives it: the register
// selected last; register 7's port directions; a port B write, while port B
// is an output, sets the three output lines from PB_SELECT, PB_CLOCK and
// PB_COMMAND in one bulk call; a port A read gives the data and acknowledge
// lines in PA_DATA and PA_ACK, every other bit 1, as undriven lines read on
// the SSG. Every port operation of the program becomes exactly one line
// operation or none: the binding translates, it never shortens or reorders.
//
// mask_interrupts and unmask_interrupts do nothing: a user process cannot
// mask the processor's interrupts, and need not. The card is clocked by the
// host and waits for it between edges, so a pause that the kernel puts in
// the middle of a byte only slows the link; the acknowledge, a pulse of
// microseconds, can be missed by a late poll, which costs one ack_limit of
// polls and no data.
//
// QOR_GPIO_CHIP names the chip (a name, a number or a path; gpiochip0 by
// default), QOR_GPIO_LINES the line offsets on it, and QOR_PORTLOG the file
// for the port log. Every refusal happens at the start, before the program
// prints anything, with nothing left requested; at every end the lines are
// released with select high.
#include <fcntl.h>
#include <gpiod.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/run.h"
#include "base/shared.h"
#include "link/exchange.h"
#include "link/ports.h"
#include "link/ports_linux_pause.h"

namespace {

constexpr const char* CONSUMER = "qor";
constexpr const char* DEFAULT_CHIP = "gpiochip0";
constexpr const char* DEFAULT_LINES = "sel=17,clk=27,cmd=24,dat=23,ack=22";
constexpr std::uint8_t REGISTER_MASK = 0x0F;  // the SSG's sixteen registers
constexpr std::uint8_t PORT_A_OUTPUT = 0x40;
constexpr std::uint8_t PORT_B_OUTPUT = 0x80;
constexpr std::uint8_t UNDRIVEN = 0xFF;

// The lines, outputs first: their order in the two bulk requests.
enum Line { LINE_SELECT, LINE_CLOCK, LINE_COMMAND, LINE_DATA, LINE_ACK, LINES };
constexpr unsigned OUTPUTS = 3;
constexpr unsigned INPUTS = LINES - OUTPUTS;
constexpr const char* LINE_KEYS[LINES] = {"sel", "clk", "cmd", "dat", "ack"};
// Released: select high, clock high (the clock idles high between bytes).
constexpr int RELEASED[OUTPUTS] = {1, 1, 1};

const char* chip_name = DEFAULT_CHIP;
unsigned offsets[LINES];
gpiod_chip* chip = nullptr;
gpiod_line_bulk outputs;
gpiod_line_bulk inputs;
bool requested = false;

std::uint8_t registers[REGISTER_MASK + 1];
std::uint8_t selected = 0;

int log_fd = -1;

void log_line(const char* text, int length) {
    if (length > 0) (void)!write(log_fd, text, static_cast<std::size_t>(length));
}

void log_hex(const char* name, unsigned value) {
    char line[16];
    log_line(line, std::snprintf(line, sizeof line, "%s %02x\n", name, value));
}

void release_lines() {
    if (requested) {
        gpiod_line_set_value_bulk(&outputs, RELEASED);
        gpiod_line_release_bulk(&outputs);
        gpiod_line_release_bulk(&inputs);
        requested = false;
    }
    if (chip != nullptr) {
        gpiod_chip_close(chip);
        chip = nullptr;
    }
}

[[noreturn]] void refuse(const std::string& what, const std::string& why) {
    release_lines();
    std::fprintf(stderr, "qor: %s: %s\n", what.c_str(), why.c_str());
    std::exit(EXIT_SETUP);
}

std::string line_name(unsigned line) {
    return "GPIO chip " + std::string(chip_name) + ", line " + LINE_KEYS[line] + "=" + std::to_string(offsets[line]);
}

// "key=offset,...": the keys given replace their defaults.
void parse_lines(const char* text, bool defaults) {
    const std::string all = text;
    const std::string where = defaults ? "QOR_GPIO_LINES default" : "QOR_GPIO_LINES=" + all;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = all.find(',', start);
        const std::string item = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const std::size_t equals = item.find('=');
        const std::string key = item.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : item.substr(equals + 1);
        unsigned line = 0;
        while (line < LINES && key != LINE_KEYS[line]) ++line;
        if (line == LINES) refuse(where, "unknown line '" + key + "' (the lines are sel, clk, cmd, dat and ack)");
        char* end = nullptr;
        errno = 0;
        const unsigned long offset = std::strtoul(value.c_str(), &end, 10);
        if (value.empty() || value[0] < '0' || value[0] > '9' || *end != '\0' || errno != 0 || offset > 0xFFFF) {
            std::string why = "bad offset '";
            why += value;
            why += "' for '";
            why += key;
            why += "'";
            refuse(where, why);
        }
        offsets[line] = static_cast<unsigned>(offset);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
}

void request_lines() {
    chip = gpiod_chip_open_lookup(chip_name);
    if (chip == nullptr)
        refuse("GPIO chip " + std::string(chip_name), std::string("cannot open it: ") + std::strerror(errno));
    const unsigned chip_lines = gpiod_chip_num_lines(chip);
    for (unsigned line = 0; line < LINES; ++line) {
        if (offsets[line] >= chip_lines) {
            refuse(line_name(line), "out of range (the chip has " + std::to_string(chip_lines) + " lines)");
        }
        for (unsigned other = 0; other < line; ++other) {
            if (offsets[other] == offsets[line])
                refuse(line_name(line), std::string("also given for ") + LINE_KEYS[other]);
        }
    }
    if (gpiod_chip_get_lines(chip, offsets, OUTPUTS, &outputs) != 0 ||
        gpiod_chip_get_lines(chip, offsets + OUTPUTS, INPUTS, &inputs) != 0) {
        refuse("GPIO chip " + std::string(chip_name), std::string("cannot get its lines: ") + std::strerror(errno));
    }
    for (unsigned line = 0; line < LINES; ++line) {
        gpiod_line* l = line < OUTPUTS ? outputs.lines[line] : inputs.lines[line - OUTPUTS];
        if (gpiod_line_is_used(l)) {
            const char* user = gpiod_line_consumer(l);
            refuse(line_name(line), "in use" + (user != nullptr ? " by '" + std::string(user) + "'" : std::string()));
        }
    }
    const gpiod_line_request_config out_config{CONSUMER, GPIOD_LINE_REQUEST_DIRECTION_OUTPUT, 0};
    if (gpiod_line_request_bulk(&outputs, &out_config, RELEASED) != 0) {
        refuse(line_name(LINE_SELECT), std::string("cannot request the outputs: ") + std::strerror(errno));
    }
    const gpiod_line_request_config in_config{CONSUMER, GPIOD_LINE_REQUEST_DIRECTION_INPUT,
                                              GPIOD_LINE_REQUEST_FLAG_BIAS_PULL_UP};
    if (gpiod_line_request_bulk(&inputs, &in_config, nullptr) != 0) {
        gpiod_line_release_bulk(&outputs);
        refuse(line_name(LINE_DATA), std::string("cannot request the inputs: ") + std::strerror(errno));
    }
    requested = true;
}

void drive_port_b(std::uint8_t value) {
    const int levels[OUTPUTS] = {(value & PB_SELECT) != 0, (value & PB_CLOCK) != 0, (value & PB_COMMAND) != 0};
    gpiod_line_set_value_bulk(&outputs, levels);
}

std::uint8_t sense_port_a() {
    int levels[INPUTS] = {1, 1};
    gpiod_line_get_value_bulk(&inputs, levels);
    std::uint8_t value = static_cast<std::uint8_t>(UNDRIVEN & ~(PA_DATA | PA_ACK));
    if (levels[LINE_DATA - OUTPUTS] != 0) value |= PA_DATA;
    if (levels[LINE_ACK - OUTPUTS] != 0) value |= PA_ACK;
    return value;
}

}  // namespace

const char PORTS_NAME[] = "GPIO lines";

void ports_start() {
    parse_lines(DEFAULT_LINES, true);
    const char* lines = std::getenv("QOR_GPIO_LINES");
    if (lines != nullptr && *lines != '\0') parse_lines(lines, false);
    const char* name = std::getenv("QOR_GPIO_CHIP");
    if (name != nullptr && *name != '\0') chip_name = name;
    const char* log = std::getenv("QOR_PORTLOG");
    if (log != nullptr && *log != '\0') {
        log_fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (log_fd < 0) refuse("QOR_PORTLOG " + std::string(log), std::strerror(errno));
    }
    request_lines();
    run_register(release_lines);  // select high at every end of the run
    pause_setup();
}


void opn_select_register(std::uint8_t reg) {
    if (log_fd >= 0) log_hex("sel", reg);
    selected = reg;
}

void opn_write_data(std::uint8_t value) {
    if (log_fd >= 0) log_hex("wr", value);
    if ((selected & ~REGISTER_MASK) != 0) return;  // beyond the SSG: nothing there
    registers[selected] = value;
    if (selected == SSG_PORT_B && (registers[SSG_IO_CONTROL] & PORT_B_OUTPUT) != 0) drive_port_b(value);
}

std::uint8_t opn_read_data() {
    std::uint8_t value = UNDRIVEN;
    if ((selected & ~REGISTER_MASK) == 0) {
        const bool port_a_input = (registers[SSG_IO_CONTROL] & PORT_A_OUTPUT) == 0;
        value = selected == SSG_PORT_A && port_a_input ? sense_port_a() : registers[selected];
    }
    if (log_fd >= 0) log_hex("rd", value);
    return value;
}

void delay_ms(std::uint8_t milliseconds) {
    if (log_fd >= 0) {
        char line[16];
        log_line(line, std::snprintf(line, sizeof line, "delay %u\n", static_cast<unsigned>(milliseconds)));
    }
    pause_ms(milliseconds);
}

void mask_interrupts() {
    if (log_fd >= 0) log_line("mask\n", 5);
}

void unmask_interrupts() {
    if (log_fd >= 0) log_line("unmask\n", 7);
}
