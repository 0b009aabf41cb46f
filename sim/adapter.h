// The adapter between the chip's ports and the card: an edge detector on the
// port B lines that rebuilds bytes from select, clock and command, and the
// port A lines the card drives back (data, /ACK). Bytes go to the card
// through the fault layer.
#pragma once

#include <cstdint>

void adapter_reset();
void adapter_drive(std::uint8_t port_b);  // a new value on the lines to the card
std::uint8_t adapter_sense();             // the lines from the card, as port A reads them
