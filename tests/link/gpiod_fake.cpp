// A fake of the libgpiod calls that the GPIO binding makes, linked in place
// of the library: one chip whose lines are wired to the simulated card's
// adapter (select, clock and command become the adapter's port B bits;
// data and acknowledge come from the card). The simulated card is started
// from the environment when the chip is opened, as the sim binding starts
// it. Settings, from the environment:
// - QOR_FAKE_GPIO_LINES=N: the chip's number of lines (54 by default);
// - QOR_FAKE_GPIO_USED=OFFSET: that line is held by another consumer;
// - QOR_FAKE_GPIO_LOG=PATH: every request, release and close, one line each,
//   with the levels the outputs are left at;
// - QOR_FAKE_GPIO_LEVELS=PATH: the outputs' levels now, rewritten at every
//   change (slow: for short runs).
// The chip answers to "gpiochip0", "0" and "/dev/gpiochip0".
#include <gpiod.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/adapter.h"
#include "sim/sim.h"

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
// Which line stands for which adapter line: the offsets the binding chose.
unsigned wired[5] = {OFFSET_SELECT, OFFSET_CLOCK, OFFSET_COMMAND, OFFSET_DATA, OFFSET_ACK};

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

int level(unsigned offset) { return lines[offset].level; }

void drive_adapter() {
    std::uint8_t port_b = 0;
    if (level(wired[0]) != 0) port_b |= LINE_SELECT;
    if (level(wired[1]) != 0) port_b |= LINE_CLOCK;
    if (level(wired[2]) != 0) port_b |= LINE_COMMAND;
    adapter_drive(port_b);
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
    sim_start_from_environment();
    note("open " + n);
    return &the_chip;
}

void gpiod_chip_close(gpiod_chip*) { note("close"); }

unsigned int gpiod_chip_num_lines(gpiod_chip* chip) { return chip->lines; }

int gpiod_chip_get_lines(gpiod_chip* chip, unsigned int* offsets, unsigned int count, gpiod_line_bulk* bulk) {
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
    // The binding asks for the outputs as select, clock, command and the
    // inputs as data, acknowledge: the fake wires them up in that order.
    for (unsigned i = 0; i < bulk->num_lines && i < 3; ++i) wired[(output ? 0 : 3) + i] = bulk->lines[i]->offset;
    const bool pull_up = (config->flags & GPIOD_LINE_REQUEST_FLAG_BIAS_PULL_UP) != 0;
    note(std::string("request ") + (output ? "out " : "in ") + offsets_of(bulk) + " consumer=" + config->consumer +
         (pull_up ? " pull-up" : ""));
    if (output) drive_adapter();
    return 0;
}

void gpiod_line_release_bulk(gpiod_line_bulk* bulk) {
    note("release " + offsets_of(bulk));
    for (unsigned i = 0; i < bulk->num_lines; ++i) bulk->lines[i]->requested = false;
}

int gpiod_line_set_value_bulk(gpiod_line_bulk* bulk, const int* values) {
    for (unsigned i = 0; i < bulk->num_lines; ++i) bulk->lines[i]->level = values[i] != 0 ? 1 : 0;
    drive_adapter();
    static const char* levels_path = std::getenv("QOR_FAKE_GPIO_LEVELS");
    if (levels_path != nullptr) {
        std::FILE* levels = std::fopen(levels_path, "w");
        if (levels != nullptr) {
            std::fprintf(levels, "%s\n", offsets_of(bulk).c_str());
            std::fclose(levels);
        }
    }
    return 0;
}

int gpiod_line_get_value_bulk(gpiod_line_bulk* bulk, int* values) {
    const std::uint8_t sensed = adapter_sense();
    for (unsigned i = 0; i < bulk->num_lines; ++i) {
        const unsigned offset = bulk->lines[i]->offset;
        values[i] = offset == wired[3] ? (sensed & 0x01) != 0 : offset == wired[4] ? (sensed & 0x02) != 0 : 1;
    }
    return 0;
}
}
