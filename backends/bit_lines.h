// What the Linux back ends that clock bits share at their start: the SSG
// model over the lines they give, the port log, the pause.
#pragma once

#include "backends/ssg.h"

// `lines` beneath the SSG model from now on. `paused`, where given, learns
// of each pause after a frame, once the pause has begun: the simulated card
// takes it as the host having taken the frame.
void bit_lines_start(const SsgLines& lines, void (*paused)() = nullptr);
