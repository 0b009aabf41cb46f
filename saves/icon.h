// A save's icon as its title frame describes it: the 16-colour palette at
// byte 96 (5 bits each of red, green and blue; the value 0 transparent),
// the display flag at byte 2 (0x11 one frame, 0x12 two, 0x13 three, shown
// in turn) and the icon frames 1 to 3 of the first block, 16 x 16 pixels
// of 4 bits, two a byte with the low nibble the left pixel. Pure: the
// pictures are drawn from this elsewhere.
#pragma once

#include <cstdint>

#include "saves/model.h"

constexpr unsigned ICON_SIZE = 16;
constexpr unsigned ICON_PIXELS = ICON_SIZE * ICON_SIZE;
constexpr unsigned ICON_COLOURS = 16;
constexpr unsigned ICON_MOST_FRAMES = 3;
// How long the console shows each frame of an animated icon: one frame a
// sixth of a second, in the hundredths a GIF counts.
constexpr unsigned ICON_FRAME_CENTISECONDS = 16;

struct Icon {
    unsigned frames = 0;                                      // 1 to ICON_MOST_FRAMES
    std::uint32_t colours[ICON_COLOURS] = {};                 // 0xRRGGBB
    bool transparent[ICON_COLOURS] = {};                      // the palette value 0
    std::uint8_t pixels[ICON_MOST_FRAMES][ICON_PIXELS] = {};  // palette indices, rows top to bottom
};

// Whether the save's first frame carries the title mark, "SC" in either
// case (some publishers' saves begin "sc" and are whole).
bool save_has_title_mark(const Save& save);
// The icon frames a title frame's flag names (1 to 3, any other flag one);
// 0 where the frame has no title mark.
unsigned icon_frames_named(const std::uint8_t* title_frame);
// The save's icon; false where it has none (no title mark, or the file
// holds fewer frames than its flag names).
bool save_icon(const Save& save, Icon* icon);
// A palette entry as 0xRRGGBB, each 5-bit channel widened to 8 bits.
std::uint32_t icon_colour(std::uint16_t value);
