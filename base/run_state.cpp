// The program's process-wide state: the two card buffers, allocated by the
// run control at start, and the link timings it sets from the dialogue.
// Tests and fuzz targets that stand in for a run define their own.
#include "base/shared.h"

LinkTiming link_timing{};
std::uint8_t* frame_buffer = nullptr;
std::uint8_t* block_buffer = nullptr;
