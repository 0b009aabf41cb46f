// The icon of a save, read off its title frame and icon frames.
#include "saves/icon.h"

namespace {

// Turns a save's raw bytes into palette indices and 24-bit colours. save_icon checks the mark
// first, then takes the frame count from the flag, and reads palette and pixels only once the data
// is known to be long enough. Pixels stay 4-bit indices, which pick both a colour and its
// transparency.
constexpr std::size_t FLAG_AT = 2;
constexpr std::size_t PALETTE_AT = 96;
constexpr std::uint8_t FLAG_ONE_FRAME = 0x11;

std::uint8_t lower(std::uint8_t c) { return static_cast<std::uint8_t>(c | 0x20); }

}  // namespace

bool save_has_title_mark(const Save& save) {
    return save.data.size() >= FRAME_BYTES && lower(save.data[0]) == 's' && lower(save.data[1]) == 'c';
}

unsigned icon_frames_named(const std::uint8_t* title_frame) {
    if (lower(title_frame[0]) != 's' || lower(title_frame[1]) != 'c') return 0;
    const std::uint8_t flag = title_frame[FLAG_AT];
    // 0x13 passes both bounds and gives 0x13 - 0x11 + 1 = 3; 0x14 fails the upper one and counts
    // as one frame.
    return flag > FLAG_ONE_FRAME && flag < FLAG_ONE_FRAME + ICON_MOST_FRAMES ? flag - FLAG_ONE_FRAME + 1U : 1U;
}

std::uint32_t icon_colour(std::uint16_t value) {
    // Repeating the top three bits below makes the range reach both ends: 31 gives 248 | 7 = 255,
    // 16 gives 128 | 4 = 132.
    const auto widen = [](unsigned five) { return (five << 3) | (five >> 2); };
    return (widen(value & 0x1FU) << 16) | (widen((value >> 5) & 0x1FU) << 8) | widen((value >> 10) & 0x1FU);
}

bool save_icon(const Save& save, Icon* icon) {
    if (!save_has_title_mark(save)) return false;
    icon->frames = icon_frames_named(save.data.data());
    // The 1 is the title frame. On this return icon->frames is already set, so only the result
    // tells whether the icon is usable.
    if (save.data.size() < (1 + icon->frames) * FRAME_BYTES) return false;
    for (unsigned i = 0; i < ICON_COLOURS; ++i) {
        const auto value =
            static_cast<std::uint16_t>(save.data[PALETTE_AT + 2 * i] | (save.data[PALETTE_AT + 2 * i + 1] << 8));
        icon->colours[i] = icon_colour(value);
        icon->transparent[i] = value == 0;
    }
    for (unsigned f = 0; f < icon->frames; ++f) {
        const std::uint8_t* frame = save.data.data() + (1 + f) * FRAME_BYTES;
        for (unsigned p = 0; p < ICON_PIXELS; ++p) {
            const std::uint8_t pair = frame[p / 2];
            icon->pixels[f][p] = static_cast<std::uint8_t>(p % 2 == 0 ? pair & 0x0FU : pair >> 4);
        }
    }
    return true;
}
