// A PC-9801 beneath the PC-9801 binding, for tests on this machine: the
// binding's port I/O, interrupt flag and BIOS byte are defined here again,
// and the linker takes these. Ports 0x188 and 0x18A reach the simulated
// chip; the interval timer's counter 0 goes down by `step` clocks each time
// it is latched and wraps below zero to `reload` - 1. Every access can be
// logged, one line each: "out 0188 RR", "in 018a VV", "cli", "sti".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Pc98FakeMachine {
    std::uint8_t bios_0501 = 0x00;  // bit 7 set: an 8 MHz machine
    std::uint32_t reload = 65536;   // the counter's period
    std::uint32_t step = 37;        // clocks that pass per latch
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
