// The link/ports binding of the benchmarks: straight to the in-process
// simulated chip, with no log and no pause, so that what is timed is the
// link logic and the simulator.
#include "backends/ssg.h"
#include "link/ports.h"

void opn_select_register(std::uint8_t reg) { ssg_select(reg); }
void opn_write_data(std::uint8_t value) { ssg_write(value); }
std::uint8_t opn_read_data() { return ssg_read(); }
void delay_ms(std::uint8_t) {}
void mask_interrupts() {}
void unmask_interrupts() {}
