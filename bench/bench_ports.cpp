// The link/ports binding of the benchmarks: straight to the in-process
// simulated chip, with no log and no pause, so that what is timed is the
// link logic and the simulator.
#include "link/ports.h"
#include "sim/chip.h"

void opn_select_register(std::uint8_t reg) { chip_select(reg); }
void opn_write_data(std::uint8_t value) { chip_write(value); }
std::uint8_t opn_read_data() { return chip_read(); }
void delay_ms(std::uint8_t) {}
void mask_interrupts() {}
void unmask_interrupts() {}
