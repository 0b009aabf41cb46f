// A fake of the libgpiod calls that the GPIO back end makes, linked in
// place of the library: one chip whose lines are wired, by offset, to the
// simulated card's adapter, as a board is wired (select, clock and command
// reach the adapter's port B bits where they are requested as outputs, and
// float high where not; data and acknowledge come from the card). Requests
// may come in any order; a line requested as an output reads back its own
// level. The simulated card is started from the environment when the chip
// is opened. Settings, from the environment:
// - QOR_FAKE_GPIO_WIRING=sel=N,clk=N,cmd=N,dat=N,ack=N: the board's wiring
//   (by default what QOR_GPIO_LINES says, or 17, 27, 24, 23, 22);
// - QOR_FAKE_GPIO_LINES=N: the chip's number of lines (54 by default);
// - QOR_FAKE_GPIO_USED=OFFSET: that line is held by another consumer;
// - QOR_FAKE_GPIO_FAIL=CALL=N: the N-th call of CALL (set, get, request,
//   get_lines) fails with EIO, as a chip that went away;
// - QOR_FAKE_GPIO_NO_BIAS=1: a kernel before Linux 5.5, which refuses a
//   request with a bias flag (EINVAL);
// - QOR_FAKE_GPIO_LOG=PATH: every request, release and close, one line each,
//   with the levels the outputs are left at;
// - QOR_FAKE_GPIO_LEVELS=PATH: the outputs' levels now, rewritten at every
//   change with plain system calls (a signal handler may make one; slow:
//   for short runs).
// The chip answers to "gpiochip0", "0" and "/dev/gpiochip0"; any other name
// is not there (ENOENT).
#include <fcntl.h>
#include <gpiod.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/adapter.h"
#include "sim/start.h"

struct gpiod_chip {
    unsigned lines;
};

struct gpiod_line {
    unsigned offset;
    bool requested;
    bool output;
    int level;
};

namespace {

constexpr unsigned DEFAULT_LINES = 54;
constexpr unsigned MAX_LINES = 256;
// The adapter's wiring, as the binding's defaults put it on the lines.
constexpr unsigned OFFSET_SELECT = 17;
constexpr unsigned OFFSET_CLOCK = 27;
constexpr unsigned OFFSET_COMMAND = 24;
constexpr unsigned OFFSET_DATA = 23;
constexpr unsigned OFFSET_ACK = 22;
constexpr std::uint8_t LINE_CLOCK = 0x01;
constexpr std::uint8_t LINE_COMMAND = 0x02;
constexpr std::uint8_t LINE_SELECT = 0x10;

gpiod_chip the_chip;
gpiod_line lines[MAX_LINES];
// Which line stands for which adapter line, as the board is wired.
unsigned wired[5] = {OFFSET_SELECT, OFFSET_CLOCK, OFFSET_COMMAND, OFFSET_DATA, OFFSET_ACK};
constexpr const char* WIRING_KEYS[5] = {"sel", "clk", "cmd", "dat", "ack"};

void read_wiring() {
    const char* wiring = std::getenv("QOR_FAKE_GPIO_WIRING");
    if (wiring == nullptr) wiring = std::getenv("QOR_GPIO_LINES");
    if (wiring == nullptr) return;
    const std::string all = std::string(",") + wiring + ",";
    for (unsigned i = 0; i < 5; ++i) {
        const std::size_t at = all.find(std::string(",") + WIRING_KEYS[i] + "=");
        if (at != std::string::npos) wired[i] = static_cast<unsigned>(std::strtoul(all.c_str() + at + 5, nullptr, 10));
    }
}

// The calls made to fail: QOR_FAKE_GPIO_FAIL=CALL=N.
bool fails_now(const char* call) {
    static unsigned counts[8];
    static const char* const calls[8] = {"set", "get", "request", "get_lines", "", "", "", ""};
    const char* fail = std::getenv("QOR_FAKE_GPIO_FAIL");
    if (fail == nullptr) return false;
    const std::string setting = fail;
    const std::size_t equals = setting.find('=');
    if (setting.substr(0, equals) != call) return false;
    unsigned index = 0;
    while (index < 8 && std::strcmp(calls[index], call) != 0) ++index;
    const unsigned nth = static_cast<unsigned>(std::strtoul(setting.c_str() + equals + 1, nullptr, 10));
    if (++counts[index] != nth) return false;
    errno = EIO;
    return true;
}

void note(const std::string& text) {
    const char* path = std::getenv("QOR_FAKE_GPIO_LOG");
    if (path == nullptr) return;
    std::FILE* log = std::fopen(path, "a");
    if (log == nullptr) return;
    std::fprintf(log, "%s\n", text.c_str());
    std::fclose(log);
}

std::string offsets_of(const gpiod_line_bulk* bulk) {
    std::string text;
    for (unsigned i = 0; i < bulk->num_lines; ++i) {
        text += (i == 0 ? "" : ",") + std::to_string(bulk->lines[i]->offset);
        if (bulk->lines[i]->output) text += "=" + std::to_string(bulk->lines[i]->level);
    }
    return text;
}

// A line that is no requested output floats high (the card's pull-ups).
int level(unsigned offset) { return lines[offset].requested && lines[offset].output ? lines[offset].level : 1; }

void drive_adapter() {
    std::uint8_t port_b = 0;
    if (level(wired[0]) != 0) port_b |= LINE_SELECT;
    if (level(wired[1]) != 0) port_b |= LINE_CLOCK;
    if (level(wired[2]) != 0) port_b |= LINE_COMMAND;
    adapter_drive(port_b);
}

void write_levels(const gpiod_line_bulk* bulk) {
    static const char* levels_path = std::getenv("QOR_FAKE_GPIO_LEVELS");
    if (levels_path == nullptr) return;
    char text[128];
    std::size_t n = 0;
    for (unsigned i = 0; i < bulk->num_lines && n + 12 < sizeof text; ++i) {
        n += static_cast<std::size_t>(std::snprintf(text + n, sizeof text - n, "%s%u=%d", i == 0 ? "" : ",",
                                                    bulk->lines[i]->offset, bulk->lines[i]->level));
    }
    text[n++] = '\n';
    const int fd = open(levels_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    (void)!write(fd, text, n);
    close(fd);
}

}  // namespace

extern "C" {

gpiod_chip* gpiod_chip_open_lookup(const char* name) {
    const std::string n = name;
    if (n != "gpiochip0" && n != "0" && n != "/dev/gpiochip0") {
        errno = ENOENT;
        return nullptr;
    }
    const char* count = std::getenv("QOR_FAKE_GPIO_LINES");
    the_chip.lines = count != nullptr ? static_cast<unsigned>(std::strtoul(count, nullptr, 10)) : DEFAULT_LINES;
    if (the_chip.lines > MAX_LINES) the_chip.lines = MAX_LINES;
    for (unsigned i = 0; i < MAX_LINES; ++i) lines[i] = gpiod_line{i, false, false, 1};
    read_wiring();
    sim_start_from_environment();
    note("open " + n);
    return &the_chip;
}

void gpiod_chip_close(gpiod_chip*) { note("close"); }

unsigned int gpiod_chip_num_lines(gpiod_chip* chip) { return chip->lines; }

int gpiod_chip_get_lines(gpiod_chip* chip, unsigned int* offsets, unsigned int count, gpiod_line_bulk* bulk) {
    if (fails_now("get_lines")) return -1;
    bulk->num_lines = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (offsets[i] >= chip->lines) {
            errno = EINVAL;
            return -1;
        }
        bulk->lines[bulk->num_lines++] = &lines[offsets[i]];
    }
    return 0;
}

bool gpiod_line_is_used(gpiod_line* line) {
    const char* used = std::getenv("QOR_FAKE_GPIO_USED");
    return line->requested || (used != nullptr && std::strtoul(used, nullptr, 10) == line->offset);
}

const char* gpiod_line_consumer(gpiod_line* line) { return gpiod_line_is_used(line) ? "other" : nullptr; }

int gpiod_line_request_bulk(gpiod_line_bulk* bulk, const gpiod_line_request_config* config, const int* defaults) {
    const bool output = config->request_type == GPIOD_LINE_REQUEST_DIRECTION_OUTPUT;
    const bool bias = (config->flags & (GPIOD_LINE_REQUEST_FLAG_BIAS_PULL_UP | GPIOD_LINE_REQUEST_FLAG_BIAS_PULL_DOWN |
                                        GPIOD_LINE_REQUEST_FLAG_BIAS_DISABLE)) != 0;
    const char* no_bias = std::getenv("QOR_FAKE_GPIO_NO_BIAS");
    if (bias && no_bias != nullptr && *no_bias == '1') {
        errno = EINVAL;
        return -1;
    }
    if (fails_now("request")) return -1;
    for (unsigned i = 0; i < bulk->num_lines; ++i) {
        if (gpiod_line_is_used(bulk->lines[i])) {
            errno = EBUSY;
            return -1;
        }
    }
    for (unsigned i = 0; i < bulk->num_lines; ++i) {
        gpiod_line* line = bulk->lines[i];
        line->requested = true;
        line->output = output;
        line->level = output && defaults != nullptr ? defaults[i] : 1;
    }
    const bool pull_up = (config->flags & GPIOD_LINE_REQUEST_FLAG_BIAS_PULL_UP) != 0;
    note(std::string("request ") + (output ? "out " : "in ") + offsets_of(bulk) + " consumer=" + config->consumer +
         (pull_up ? " pull-up" : ""));
    if (output) drive_adapter();
    return 0;
}

void gpiod_line_release_bulk(gpiod_line_bulk* bulk) {
    note("release " + offsets_of(bulk));
    for (unsigned i = 0; i < bulk->num_lines; ++i) bulk->lines[i]->requested = false;
    drive_adapter();
}

int gpiod_line_set_value_bulk(gpiod_line_bulk* bulk, const int* values) {
    if (fails_now("set")) return -1;
    for (unsigned i = 0; i < bulk->num_lines; ++i) {
        if (!bulk->lines[i]->requested || !bulk->lines[i]->output) {
            errno = EPERM;
            return -1;
        }
    }
    for (unsigned i = 0; i < bulk->num_lines; ++i) bulk->lines[i]->level = values[i] != 0 ? 1 : 0;
    drive_adapter();
    write_levels(bulk);
    return 0;
}

int gpiod_line_get_value_bulk(gpiod_line_bulk* bulk, int* values) {
    if (fails_now("get")) return -1;
    const std::uint8_t sensed = adapter_sense();
    for (unsigned i = 0; i < bulk->num_lines; ++i) {
        const gpiod_line* line = bulk->lines[i];
        if (!line->requested) {
            errno = EPERM;
            return -1;
        }
        const unsigned offset = line->offset;
        if (line->output) {
            values[i] = line->level;
        } else {
            values[i] = offset == wired[3] ? (sensed & 0x01) != 0 : offset == wired[4] ? (sensed & 0x02) != 0 : 1;
        }
    }
    return 0;
}
}
