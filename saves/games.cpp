// Saves placed on cards, and cards laid out one per game.
#include "saves/games.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "card/chain.h"
#include "card/layout.h"
#include "saves/diff.h"
#include "saves/formats.h"

unsigned card_free_blocks(const Card& card) {
    unsigned free = 0;
    for (unsigned b = FIRST_DATA_BLOCK; b <= LAST_DATA_BLOCK; ++b) {
        // Only the group bits are compared, so a free frame counts whatever its other state bits
        // say. card_add_save uses the same test, so the two agree on what is free.
        free += (card_frame(card, b)[DIR_STATE] & DIR_STATE_GROUP) == DIR_FREE ? 1U : 0U;
    }
    return free;
}

bool card_add_save(Card* card, const Save& save) {
    const unsigned blocks = save_blocks(save);
    // Refused before anything is written, so a card without room stays unchanged and split_by_game
    // can go on to the next one.
    if (blocks == 0 || blocks > card_free_blocks(*card)) return false;
    std::vector<unsigned> targets;
    // The lowest free blocks are taken in order and need not be neighbours, since the links join
    // them.
    for (unsigned b = FIRST_DATA_BLOCK; b <= LAST_DATA_BLOCK && targets.size() < blocks; ++b) {
        if ((card_frame(*card, b)[DIR_STATE] & DIR_STATE_GROUP) == DIR_FREE) targets.push_back(b);
    }
    for (unsigned k = 0; k < blocks; ++k) {
        Frame f = save.frames[k];
        const bool last = k + 1 == blocks;
        // The first block is tested before the last, so a save of one block gets DIR_TOP, not
        // DIR_LAST.
        f[DIR_STATE] = k == 0 ? DIR_TOP : last ? DIR_LAST : DIR_MIDDLE;
        // A link holds the next block's number less one: for a save put in blocks 3 and 5, the
        // frame of block 3 links to 4.
        f[DIR_LINK] = last ? LINK_NONE : static_cast<std::uint8_t>(targets[k + 1] - 1);
        f[DIR_LINK_HIGH] = last ? LINK_NONE : 0x00;
        // Comes after the state and link are set, since the checksum must cover their new values.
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
            // One unreadable save does not stop the rest from being read; messages are added to
            // what the list already holds.
            broken->push_back("block " + std::to_string(b) + ": " + error);
        }
    }
    return saves;
}

bool saves_in_file(const Bytes& file, const std::string& path, std::vector<Save>* saves,
                   std::vector<std::string>* broken, std::string* error) {
    const Format* format = format_of_content(file);
    if (format == nullptr) {
        *error = "not a save or card of a known format";
        return false;
    }
    if (format->kind == FORMAT_CARD) {
        Card card;
        if (!format->read_card(file, &card, error)) return false;
        *saves = card_saves(card, broken);
        // A card counts as read even if some of its saves, or all, ended up in *broken.
        return true;
    }
    Save save;
    if (!format->read_save(file, path, &save, error)) return false;
    // Unlike a card, a file of one save has nothing else to offer, so its first fault refuses the
    // file and *saves is left alone.
    if (!save_faults(save).empty()) {
        *error = save_faults(save).front();
        return false;
    }
    saves->assign(1, save);
    return true;
}

void card_remove_save(Card* card, unsigned first) {
    std::vector<std::uint8_t> blocks;
    // The chain's blocks are collected before any state is changed.
    chain_walk(card->image.data(), BLOCKS, static_cast<std::uint8_t>(first), &blocks);
    for (const std::uint8_t b : blocks) {
        std::uint8_t* f = card->image.data() + b * FRAME_BYTES;
        // Only the state and checksum change; the block's data stays where it is, and the block
        // counts as free for card_add_save.
        f[DIR_STATE] = DIR_FREE;
        f[FRAME_CHECKSUM] = frame_checksum(f);
    }
}

void split_by_game(const std::vector<Save>& saves, bool replace, std::vector<GameCard>* cards,
                   std::vector<std::string>* notes, std::vector<std::string>* left_out) {
    // The saves this split put on, by card and name: never replaced by a
    // later save of the same name from the same source.
    std::set<std::string> put_here;
    for (const Save& save : saves) {
        const std::string name = save_name(save);
        const std::string code = save_code(name);
        const std::string where = code.empty() ? "the numbered card" : code;
        // Alike on one of the game's cards: there already. Of other
        // contents: replaced with `replace` where the device held it, else
        // passed over.
        bool there = false;
        std::string held_elsewhere;
        bool from_here = false;
        for (GameCard& c : *cards) {
            if (c.code != code || there) continue;
            const unsigned first = find_save(c.card, name);
            if (first == 0) continue;
            Save held;
            std::string error;
            const std::string key = where + "-" + std::to_string(c.channel);
            if (save_from_card(c.card, first, &held, &error) && saves_alike(held, save)) {
                there = true;
            } else if (replace && put_here.count(key + "/" + name) == 0) {
                card_remove_save(&c.card, first);
                c.changed = true;
            } else if (held_elsewhere.empty()) {
                held_elsewhere = key;
                from_here = put_here.count(key + "/" + name) != 0;
            }
        }
        if (there) continue;
        unsigned last_channel = 0;
        GameCard* onto = nullptr;
        for (GameCard& c : *cards) {
            if (c.code != code) continue;
            last_channel = std::max(last_channel, c.channel);
            if (onto == nullptr && find_save(c.card, name) == 0 && card_free_blocks(c.card) >= save_blocks(save))
                onto = &c;
        }
        if (onto == nullptr) {
            if (last_channel >= GAME_CHANNELS) {
                left_out->push_back(name + " (" + where + "'s " + std::to_string(GAME_CHANNELS) +
                                    " channels are full)");
                continue;
            }
            cards->push_back({code, last_channel + 1, formatted_card(), false});
            onto = &cards->back();
        }
        card_add_save(&onto->card, save);
        onto->changed = true;
        const std::string put = where + "-" + std::to_string(onto->channel);
        put_here.insert(put + "/" + name);
        if (from_here) {
            notes->push_back(name + ": " + held_elsewhere +
                             " holds another save of that name from the same files: put on " + put);
        } else if (!held_elsewhere.empty()) {
            notes->push_back(name + ": " + held_elsewhere + " holds another save of that name: put on " + put +
                             " (--force replaces it there)");
        } else if (code.empty()) {
            notes->push_back(name + ": its name carries no product code: put on " + put);
        }
    }
}

std::string game_card_path(GameLayout layout, const std::string& code, unsigned channel) {
    const std::string folder = layout == LAYOUT_SD2PSX ? "MemoryCards/PS1/" : "MemoryCards/";
    const std::string card = !code.empty() ? code : layout == LAYOUT_SD2PSX ? "Card1" : "MemoryCard1";
    return folder + card + "/" + card + "-" + std::to_string(channel) + ".mcd";
}
