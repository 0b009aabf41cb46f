// What the Linux back ends that clock bits share at their start: the SSG
// model over their lines, the port log, the pause.
#pragma once

#include "backends/ssg.h"

void bit_lines_start(SsgLines lines);
