// A PC-9801 beneath the PC-9801 binding, for tests on this machine: the
// binding's port I/O, interrupt flag and BIOS byte are defined here again,
// and the linker takes these. Ports 0x188 and 0x18A reach the simulated
// chip; the interval timer's counter 0 runs `step` clocks between two of
// its latches (none for `idle` latches after each that does), in the mode
// the BIOS left it in, as the 8253's data sheet gives them: mode 0 drops
// one a clock and runs on below zero from 0xFFFF; mode 2 drops one a clock
// from `reload` to 1 and loads `reload` again; mode 3 (square wave, an even
// `reload`) drops two a clock from `reload` to 2 and loads it again, twice
// a period. Every access can be logged, one line each: "out 0188 RR",
// "in 018a VV", "cli", "sti".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Pc98FakeMachine {
    std::uint8_t bios_0501 = 0x00;  // bit 7 set: an 8 MHz machine
    unsigned mode = 2;              // counter 0's mode: 0, 2 or 3
    std::uint32_t reload = 65536;   // the counter's initial count (65536 written as 0)
    std::uint32_t step = 37;        // clocks that pass per latch
    unsigned idle = 0;              // latches after each one that sees no clock pass
    std::uint32_t count = 1000;     // the counter now
};

void pc98_fake_set(const Pc98FakeMachine& machine);
// Clocks that have passed since the last pc98_fake_set.
std::uint64_t pc98_fake_clocks();
// The access lines so far (kept when `keep_log` is on), and a file to which
// each is appended at once (for the program built on the fake).
void pc98_fake_keep_log(bool keep_log);
const std::vector<std::string>& pc98_fake_log();
void pc98_fake_log_to(const char* path);
