// What the simulated card and the layers in front of it agree on: the lines'
// idle value, the command bytes, and the byte positions of a genuine card's
// read (140 bytes) and write (138 bytes) commands, counted from 1. The
// simulator shares nothing with the program's own layout code.
#pragma once

#include <cstdint>

#include "sim/image.h"

// A line nobody drives reads 1 through its pull-up.
constexpr std::uint8_t SIM_UNDRIVEN = 0xFF;

constexpr std::uint8_t CARD_ACCESS = 0x81;
constexpr std::uint8_t CARD_READ = 'R';
constexpr std::uint8_t CARD_WRITE = 'W';

// Positions shared by both commands.
constexpr unsigned POS_ACCESS = 1;
constexpr unsigned POS_COMMAND = 2;
constexpr unsigned POS_ID_1 = 3;
constexpr unsigned POS_ID_2 = 4;
constexpr unsigned POS_ADDRESS_HIGH = 5;
constexpr unsigned POS_ADDRESS_LOW = 6;
// Read.
constexpr unsigned READ_ACK_1 = 7;
constexpr unsigned READ_ACK_2 = 8;
constexpr unsigned READ_CONFIRM_HIGH = 9;
constexpr unsigned READ_CONFIRM_LOW = 10;
constexpr unsigned READ_DATA = 11;
constexpr unsigned READ_CHECKSUM = READ_DATA + SIM_FRAME_BYTES;
constexpr unsigned READ_END = READ_CHECKSUM + 1;
// Write.
constexpr unsigned WRITE_DATA = 7;
constexpr unsigned WRITE_CHECKSUM = WRITE_DATA + SIM_FRAME_BYTES;
constexpr unsigned WRITE_ACK_1 = WRITE_CHECKSUM + 1;
constexpr unsigned WRITE_ACK_2 = WRITE_CHECKSUM + 2;
constexpr unsigned WRITE_END = WRITE_CHECKSUM + 3;
