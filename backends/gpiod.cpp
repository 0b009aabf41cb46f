// The back end for a Linux board with the card on five GPIO lines
// (QOR_LINK=gpiod), through the kernel's GPIO character device (libgpiod):
// select, clock and command out; data and acknowledge in, with the pull-up
// bias, since the card drives them open-drain. Beneath the SSG model
// (backends/ssg.h): a port B write, while port B is an output, sets the
// three output lines from PB_SELECT, PB_CLOCK and PB_COMMAND in one bulk
// call; a port A read gives the data and acknowledge lines in PA_DATA and
// PA_ACK, every other bit 1, as undriven lines read on the SSG. Every port
// operation of the program becomes exactly one line operation or none. The
// result of every line call is checked: a failed one ends the run with one
// line naming the lines and the reason (a failed read is not "no card").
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
// prints anything, with nothing left requested and no file created; at
// every end the lines are released with select high. A kernel without line
// bias (before Linux 5.5) gets the inputs without it, and a warning that
// the lines then need pull-ups of their own.
#include <fcntl.h>
#include <gpiod.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "backends/bit_lines.h"
#include "backends/table.h"
#include "base/run.h"
#include "base/settings.h"
#include "base/shared.h"
#include "link/exchange.h"
#include "sim/trace.h"

namespace {

constexpr const char* CONSUMER = "qor";
constexpr const char* DEFAULT_CHIP = "gpiochip0";
constexpr const char* DEFAULT_LINES = "sel=17,clk=27,cmd=24,dat=23,ack=22";

// The lines, outputs first: their order in the two bulk requests.
enum Line { LINE_SELECT, LINE_CLOCK, LINE_COMMAND, LINE_DATA, LINE_ACK, LINES };
constexpr unsigned OUTPUTS = 3;
constexpr unsigned INPUTS = LINES - OUTPUTS;
constexpr const char* LINE_KEYS[LINES] = {"sel", "clk", "cmd", "dat", "ack"};
// Released: select, clock and command high (the card not selected, the
// clock and the command line idle high, as between bytes).
constexpr int RELEASED[OUTPUTS] = {1, 1, 1};

// The board's chip and lines, as the start requested them.
struct Board {
    const char* chip_name = DEFAULT_CHIP;
    unsigned offsets[LINES] = {};
    gpiod_chip* chip = nullptr;
    gpiod_line_bulk outputs{};
    gpiod_line_bulk inputs{};
    bool requested = false;  // the outputs
    bool inputs_requested = false;
    // The port log, where this start created it: removed again on a refusal.
    const char* created_log = nullptr;
    SsgLines lines{};  // beneath the SSG model, handed this board
};

void release_lines(Board& board) {
    if (board.requested) {
        gpiod_line_set_value_bulk(&board.outputs, RELEASED);
        gpiod_line_release_bulk(&board.outputs);
        board.requested = false;
    }
    if (board.inputs_requested) {
        gpiod_line_release_bulk(&board.inputs);
        board.inputs_requested = false;
    }
    if (board.chip != nullptr) {
        gpiod_chip_close(board.chip);
        board.chip = nullptr;
    }
}

[[noreturn]] void refuse(Board& board, const std::string& what, const std::string& why) {
    release_lines(board);
    sim_log_close_all();
    if (board.created_log != nullptr) unlink(board.created_log);
    backend_refuse(what, why);
}

// Why a chip cannot be opened: a path that names no character device is
// said to be what it is, not "No such file or directory".
std::string open_failure(Board& board, int error) {
    struct stat info {};
    if (std::strchr(board.chip_name, '/') != nullptr && stat(board.chip_name, &info) == 0) {
        if (S_ISDIR(info.st_mode)) return "a directory, not a GPIO chip";
        if (S_ISREG(info.st_mode)) return "a regular file, not a GPIO chip";
        if (!S_ISCHR(info.st_mode)) return "not a GPIO chip";
    }
    if (error == ENOTTY || error == ENODEV) return "not a GPIO chip";
    return std::string("cannot open it: ") + std::strerror(error);
}

std::string lines_named(Board& board, unsigned first, unsigned count) {
    std::string text;
    for (unsigned line = first; line < first + count; ++line) {
        text += (line == first ? "" : ", ") + std::string(LINE_KEYS[line]) + "=" + std::to_string(board.offsets[line]);
    }
    return "GPIO chip " + std::string(board.chip_name) + ", lines " + text;
}

// A line call that fails during the run ends it: the card's lines cannot be
// trusted, and the word on what was written goes with it.
[[noreturn]] void line_call_failed(Board& board, unsigned first, unsigned count, const char* what) {
    const int error = errno;
    std::string line = "qor: " + lines_named(board, first, count) + ": " + what + ": " + std::strerror(error);
    run_link_lost(line.c_str());
}

std::string line_name(Board& board, unsigned line) {
    return "GPIO chip " + std::string(board.chip_name) + ", line " + LINE_KEYS[line] + "=" +
           std::to_string(board.offsets[line]);
}

// "key=offset,...": the keys given replace their defaults.
void parse_lines(Board& board, const char* text, bool defaults) {
    const std::string all = text;
    const std::string where = defaults ? "QOR_GPIO_LINES default" : "QOR_GPIO_LINES=" + all;
    for (const Setting& s : settings_of(all)) {
        unsigned line = 0;
        while (line < LINES && s.key != LINE_KEYS[line]) ++line;
        if (line == LINES)
            refuse(board, where, "unknown line '" + s.key + "' (the lines are sel, clk, cmd, dat and ack)");
        unsigned long long offset = 0;
        if (!decimal_of(s.value, 0xFFFF, &offset))
            refuse(board, where, "bad offset '" + s.value + "' for '" + s.key + "'");
        board.offsets[line] = static_cast<unsigned>(offset);
    }
}

void request_lines(Board& board) {
    board.chip = gpiod_chip_open_lookup(board.chip_name);
    if (board.chip == nullptr) refuse(board, "GPIO chip " + std::string(board.chip_name), open_failure(board, errno));
    const unsigned chip_lines = gpiod_chip_num_lines(board.chip);
    for (unsigned line = 0; line < LINES; ++line) {
        if (board.offsets[line] >= chip_lines) {
            refuse(board, line_name(board, line),
                   "out of range (the chip has " + std::to_string(chip_lines) + " lines)");
        }
        for (unsigned other = 0; other < line; ++other) {
            if (board.offsets[other] == board.offsets[line])
                refuse(board, line_name(board, line), std::string("also given for ") + LINE_KEYS[other]);
        }
    }
    if (gpiod_chip_get_lines(board.chip, board.offsets, OUTPUTS, &board.outputs) != 0 ||
        gpiod_chip_get_lines(board.chip, board.offsets + OUTPUTS, INPUTS, &board.inputs) != 0) {
        refuse(board, "GPIO chip " + std::string(board.chip_name),
               std::string("cannot get its lines: ") + std::strerror(errno));
    }
    for (unsigned line = 0; line < LINES; ++line) {
        gpiod_line* l = line < OUTPUTS ? board.outputs.lines[line] : board.inputs.lines[line - OUTPUTS];
        if (gpiod_line_is_used(l)) {
            const char* user = gpiod_line_consumer(l);
            refuse(board, line_name(board, line),
                   "in use" + (user != nullptr ? " by '" + std::string(user) + "'" : std::string()));
        }
    }
    const gpiod_line_request_config out_config{CONSUMER, GPIOD_LINE_REQUEST_DIRECTION_OUTPUT, 0};
    if (gpiod_line_request_bulk(&board.outputs, &out_config, RELEASED) != 0) {
        refuse(board, line_name(board, LINE_SELECT),
               std::string("cannot request the outputs: ") + std::strerror(errno));
    }
    board.requested = true;  // the outputs: released at every end from here on
    const gpiod_line_request_config in_config{CONSUMER, GPIOD_LINE_REQUEST_DIRECTION_INPUT,
                                              GPIOD_LINE_REQUEST_FLAG_BIAS_PULL_UP};
    if (gpiod_line_request_bulk(&board.inputs, &in_config, nullptr) != 0) {
        // Before Linux 5.5 the kernel knows no bias and refuses the flag.
        const gpiod_line_request_config plain{CONSUMER, GPIOD_LINE_REQUEST_DIRECTION_INPUT, 0};
        if ((errno != EINVAL && errno != EOPNOTSUPP) || gpiod_line_request_bulk(&board.inputs, &plain, nullptr) != 0) {
            refuse(board, line_name(board, LINE_DATA),
                   std::string("cannot request the inputs: ") + std::strerror(errno));
        }
        std::fprintf(stderr,
                     "qor: %s: this kernel sets no line bias (Linux 5.5 and later do): data and acknowledge need "
                     "pull-ups of about 1 kilohm to 3.3 V\n",
                     lines_named(board, OUTPUTS, INPUTS).c_str());
    }
    board.inputs_requested = true;
}

void gpio_drive(void* data, std::uint8_t port_b) {
    Board& board = *static_cast<Board*>(data);
    const int levels[OUTPUTS] = {(port_b & PB_SELECT) != 0, (port_b & PB_CLOCK) != 0, (port_b & PB_COMMAND) != 0};
    if (gpiod_line_set_value_bulk(&board.outputs, levels) != 0) line_call_failed(board, 0, OUTPUTS, "cannot set them");
}

std::uint8_t gpio_sense(void* data) {
    Board& board = *static_cast<Board*>(data);
    int levels[INPUTS] = {1, 1};
    if (gpiod_line_get_value_bulk(&board.inputs, levels) != 0)
        line_call_failed(board, OUTPUTS, INPUTS, "cannot read them");
    std::uint8_t value = static_cast<std::uint8_t>(SSG_UNDRIVEN & ~(PA_DATA | PA_ACK));
    if (levels[LINE_DATA - OUTPUTS] != 0) value |= PA_DATA;
    if (levels[LINE_ACK - OUTPUTS] != 0) value |= PA_ACK;
    return value;
}

void start(void* state, const char* argument) {
    Board& board = *static_cast<Board*>(state);
    board = Board{};
    if (*argument != '\0')
        refuse(board, "gpiod", std::string("takes no argument (the chip is QOR_GPIO_CHIP), not '") + argument + "'");
    parse_lines(board, DEFAULT_LINES, true);
    const char* lines = std::getenv("QOR_GPIO_LINES");
    if (lines != nullptr && *lines != '\0') parse_lines(board, lines, false);
    const char* name = std::getenv("QOR_GPIO_CHIP");
    if (name != nullptr && *name != '\0') board.chip_name = name;
    const char* log = std::getenv("QOR_PORTLOG");
    if (log != nullptr && *log != '\0') {
        struct stat info {};
        const bool existed = stat(log, &info) == 0;
        std::string error;
        if (!sim_log_open(SIM_PORT_LOG, log, &error)) refuse(board, "QOR_PORTLOG " + std::string(log), error);
        if (!existed) board.created_log = log;
    }
    request_lines(board);
    board.created_log = nullptr;
    // select high at every end of the run, never in a handler
    run_register_deferred([](void* data) { release_lines(*static_cast<Board*>(data)); }, &board);
    // Released by the requests themselves (select high); the model drives them from the start.
    board.lines = {&board, nullptr, gpio_drive, gpio_sense};
    bit_lines_start(board.lines);
}

Board board;

}  // namespace

const Backend BACKEND_GPIOD = {"gpiod",
                               "a card on a board's GPIO lines (QOR_GPIO_CHIP, QOR_GPIO_LINES)",
                               true,
                               &board,
                               start,
                               bit_read_attempt,
                               bit_write_attempt,
                               bit_pause,
                               bit_command};
