// Saves placed on cards, and cards laid out one per game.
#include "saves/games.h"

#include <cstring>

#include "card/chain.h"
#include "card/layout.h"

namespace {

constexpr std::size_t PRODUCT_AT = 2;
constexpr std::size_t PRODUCT_CHARS = 10;

}  // namespace

std::string save_product(const std::string& name) {
    return save_name_fault(name).empty() ? name.substr(PRODUCT_AT, PRODUCT_CHARS) : "";
}

unsigned card_free_blocks(const Card& card) {
    unsigned free = 0;
    for (unsigned b = FIRST_DATA_BLOCK; b <= LAST_DATA_BLOCK; ++b) {
        free += (card_frame(card, b)[DIR_STATE] & DIR_STATE_GROUP) == DIR_FREE ? 1U : 0U;
    }
    return free;
}

bool card_add_save(Card* card, const Save& save) {
    const unsigned blocks = save_blocks(save);
    if (blocks == 0 || blocks > card_free_blocks(*card)) return false;
    std::vector<unsigned> targets;
    for (unsigned b = FIRST_DATA_BLOCK; b <= LAST_DATA_BLOCK && targets.size() < blocks; ++b) {
        if ((card_frame(*card, b)[DIR_STATE] & DIR_STATE_GROUP) == DIR_FREE) targets.push_back(b);
    }
    for (unsigned k = 0; k < blocks; ++k) {
        Frame f = save.frames[k];
        const bool last = k + 1 == blocks;
        f[DIR_STATE] = k == 0 ? DIR_TOP : last ? DIR_LAST : DIR_MIDDLE;
        f[DIR_LINK] = last ? LINK_NONE : static_cast<std::uint8_t>(targets[k + 1] - 1);
        f[DIR_LINK_HIGH] = last ? LINK_NONE : 0x00;
        f[FRAME_CHECKSUM] = frame_checksum_of(f);
        std::memcpy(card->image.data() + targets[k] * FRAME_BYTES, f.data(), FRAME_BYTES);
        std::memcpy(card->image.data() + targets[k] * BLOCK_BYTES, save.data.data() + k * BLOCK_BYTES, BLOCK_BYTES);
    }
    return true;
}

std::vector<Save> card_saves(const Card& card, std::vector<std::string>* broken) {
    std::vector<Save> saves;
    for (unsigned b = FIRST_DATA_BLOCK; b <= LAST_DATA_BLOCK; ++b) {
        if (card_frame(card, b)[DIR_STATE] != DIR_TOP) continue;
        Save save;
        std::string error;
        if (save_from_card(card, b, &save, &error)) {
            saves.push_back(save);
        } else {
            broken->push_back("block " + std::to_string(b) + ": " + error);
        }
    }
    return saves;
}

std::vector<GameCard> split_by_game(const std::vector<Save>& saves, std::vector<std::string>* left_out) {
    std::vector<GameCard> cards;
    for (const Save& save : saves) {
        const std::string code = save_product(save_name(save));
        if (code.empty()) {
            left_out->push_back(save_name(save) + " (its name carries no product code)");
            continue;
        }
        // The game's last card so far, or its first.
        GameCard* last = nullptr;
        for (GameCard& c : cards) {
            if (c.code == code) last = &c;
        }
        if (last == nullptr || !card_add_save(&last->card, save)) {
            const unsigned channel = last == nullptr ? 1 : last->channel + 1;
            if (channel > GAME_CHANNELS) {
                left_out->push_back(save_name(save) + " (the game's " + std::to_string(GAME_CHANNELS) +
                                    " channels are full)");
                continue;
            }
            cards.push_back({code, channel, formatted_card()});
            card_add_save(&cards.back().card, save);
        }
    }
    return cards;
}

std::string game_card_path(GameLayout layout, const std::string& code, unsigned channel) {
    const std::string folder = layout == LAYOUT_SD2PSX ? "MemoryCards/PS1/" : "MemoryCards/";
    return folder + code + "/" + code + "-" + std::to_string(channel) + ".mcd";
}
