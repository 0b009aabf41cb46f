// A board's GPIO lines beneath the SSG model: port B's select, clock and
// command bits out, port A's data and acknowledge bits in. Defined by the
// GPIO back end (backends/gpiod.cpp); a failed line call ends the run.
#pragma once

#include <cstdint>

void gpio_drive(std::uint8_t port_b);
std::uint8_t gpio_sense();
