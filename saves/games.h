// One card per game, as the SD-card adaptors keep them: a save's product
// code, saves put on the free blocks of a card, the saves of a card taken
// off it, and the folder layout of each device (MemCard PRO:
// MemoryCards/CODE/CODE-N.mcd; sd2psx and its relatives:
// MemoryCards/PS1/CODE/CODE-N.mcd), channel 1 first and the next where a
// game's saves do not fit.
#pragma once

#include <string>
#include <vector>

#include "saves/model.h"

enum GameLayout { LAYOUT_MEMCARDPRO, LAYOUT_SD2PSX };
// A device keeps channels 1 to 8 of one game.
constexpr unsigned GAME_CHANNELS = 8;

// The data blocks of `card` that count as free (state 0xA0 to 0xAF).
unsigned card_free_blocks(const Card& card);
// Puts `save` on the lowest free blocks of `card`: its first directory
// frame's bytes (state first, middle, last; links to the blocks it takes;
// fresh checksums) and its blocks. False, the card unchanged, where it
// does not fit.
bool card_add_save(Card* card, const Save& save);
// Every save of a card whose chain is whole, by first block; the faults of
// those that are not into *broken ("block N: why").
std::vector<Save> card_saves(const Card& card, std::vector<std::string>* broken);

// Frees the blocks of the save whose first block is `first` (their states
// become free; the bytes stay, as the console's delete leaves them).
void card_remove_save(Card* card, unsigned first);

// The saves a file holds: every whole save of a card (the faults of the
// others into *broken), or the one save of a save file, judged as
// everywhere (a fault there is the file's *error). False with *error where
// the file is no save or card of a known format, or is broken.
bool saves_in_file(const Bytes& file, const std::string& path, std::vector<Save>* saves,
                   std::vector<std::string>* broken, std::string* error);

struct GameCard {
    std::string code;  // the game's product code; "" for the device's own numbered card
    unsigned channel;  // 1 to GAME_CHANNELS
    Card card;
    bool changed = false;  // a save was put on it
};
// Puts each save on its game's cards (those of the product code its name
// carries, save_code), in the order the saves come: the cards a device
// holds already are in *cards on entry (the channels of each game in
// order). A save that a game's card holds alike is there already. One of a
// name a card holds with other contents replaces it with `replace` (never
// a save this split put there, from the same files); else
// it goes on, as the devices' own tools put it, to the first channel that
// holds no save of its name and has room, and that is said in *notes. A
// save whose name carries no product code goes on the device's numbered
// card (code ""), said in *notes. Only a save past its game's last channel
// goes into *left_out, by name first.
void split_by_game(const std::vector<Save>& saves, bool replace, std::vector<GameCard>* cards,
                   std::vector<std::string>* notes, std::vector<std::string>* left_out);
// Where a game's card of `channel` lies in the device's folders, under its
// SD card's top; with code "", the device's numbered card
// (MemoryCards/MemoryCard1/MemoryCard1-N.mcd, MemoryCards/PS1/Card1/Card1-N.mcd).
std::string game_card_path(GameLayout layout, const std::string& code, unsigned channel);
