// Commands 7 and 8: delete one soft, and format the card.
#pragma once

#include <cstdint>

void kill_one_soft();
void clear_all_blocks();

// The card work of each, for the command line too: the soft whose first
// block is `b` zeroed and freed along its chain; every block zeroed and the
// fifteen free directory frames written, with the header frame left in
// frame_buffer for the caller to write last (write_frame(0)).
void kill_soft(std::uint8_t b);
void clear_blocks();
