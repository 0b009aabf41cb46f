// Commands 7 and 8: delete one soft, and format the card.
#pragma once

void kill_one_soft();
void clear_all_blocks();
