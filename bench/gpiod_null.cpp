// A libgpiod that does nothing, for timing the GPIO binding by itself: a
// chip of 54 lines that grants every request, and line values that are
// stored and read back. Its calls cost what a call costs, no more.
#include <gpiod.h>

#include <cerrno>

struct gpiod_chip {
    int unused;
};
struct gpiod_line {
    int value;
};

namespace {

gpiod_chip the_chip;
gpiod_line lines[64];

}  // namespace

extern "C" {
gpiod_chip* gpiod_chip_open_lookup(const char*) { return &the_chip; }
void gpiod_chip_close(gpiod_chip*) {}
unsigned int gpiod_chip_num_lines(gpiod_chip*) { return 54; }
int gpiod_chip_get_lines(gpiod_chip*, unsigned int* offsets, unsigned int count, gpiod_line_bulk* bulk) {
    bulk->num_lines = count;
    for (unsigned i = 0; i < count; ++i) bulk->lines[i] = &lines[offsets[i] % 64];
    return 0;
}
bool gpiod_line_is_used(gpiod_line*) { return false; }
const char* gpiod_line_consumer(gpiod_line*) { return nullptr; }
int gpiod_line_request_bulk(gpiod_line_bulk*, const gpiod_line_request_config*, const int*) { return 0; }
void gpiod_line_release_bulk(gpiod_line_bulk*) {}
// Not inlined into the floor's loop, as the binding's calls are not.
__attribute__((noinline)) int gpiod_line_set_value_bulk(gpiod_line_bulk* bulk, const int* values) {
    for (unsigned i = 0; i < bulk->num_lines; ++i) bulk->lines[i]->value = values[i];
    return 0;
}
__attribute__((noinline)) int gpiod_line_get_value_bulk(gpiod_line_bulk* bulk, int* values) {
    for (unsigned i = 0; i < bulk->num_lines; ++i) values[i] = bulk->lines[i]->value;
    return 0;
}
}
