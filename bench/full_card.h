// The benchmarks' full card: fifteen one-block saves of five games, each
// with a title frame, a palette and three icon frames; and the clock they
// time with.
#pragma once

#include <chrono>
#include <cstdio>

#include "card/layout.h"
#include "saves/games.h"

using Clock = std::chrono::steady_clock;

inline double since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline Card full_card() {
    Card card = formatted_card();
    for (unsigned b = FIRST_DATA_BLOCK; b <= LAST_DATA_BLOCK; ++b) {
        Bytes data(BLOCK_BYTES);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + b);
        data[0] = 'S';
        data[1] = 'C';
        data[2] = 0x13;
        data[3] = 1;
        char name[21];
        std::snprintf(name, sizeof name, "BASLUS-%05uSAVE%02u", b % 5, b);
        card_add_save(&card, save_from_data(directory_frame(DIR_TOP, BLOCK_BYTES, 0xFFFF, name), data));
    }
    return card;
}
