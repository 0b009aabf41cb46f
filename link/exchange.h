// The adapter's lines on the SSG's two I/O ports and the clocked exchange of
// one byte in each direction. Knows nothing of card commands.
#pragma once

#include <cstdint>

// SSG registers reached through the chip's data port.
constexpr std::uint8_t SSG_IO_CONTROL = 7;
constexpr std::uint8_t SSG_PORT_A = 14;
constexpr std::uint8_t SSG_PORT_B = 15;

// Register 7: port A input, port B output. The low six bits at 0 leave the
// tone and noise channels enabled; they sound only where registers 8 to 10
// give them a volume, and the program never writes those.
constexpr std::uint8_t SSG_IO_DIRECTIONS = 0x80;

// Port B, lines to the card.
constexpr std::uint8_t PB_CLOCK = 0x01;
constexpr std::uint8_t PB_COMMAND = 0x02;
constexpr std::uint8_t PB_SELECT = 0x10;  // active low
// Port A, lines from the card.
constexpr std::uint8_t PA_DATA = 0x01;
constexpr std::uint8_t PA_ACK = 0x02;  // active low

// Values of `skip_ack`.
constexpr std::uint8_t ACK_WAIT = 0;
constexpr std::uint8_t ACK_SKIP = 1;

void port_init();
void card_select();
void card_deselect();
std::uint8_t exchange_byte(std::uint8_t out_byte, std::uint8_t skip_ack);
