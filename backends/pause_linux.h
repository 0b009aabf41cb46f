// The millisecond pause of the Linux bindings (the simulated card, the GPIO
// lines): at least its milliseconds from the call, and as few more as the
// machine allows.
#pragma once

#include <cstdint>

// Lets the kernel wake this process as close to a deadline as it can.
void pause_setup();
void pause_ms(std::uint8_t milliseconds);
// The same as a back end's pause after a frame, which needs no state.
void pause_after_frame(void* state, std::uint8_t milliseconds);
