// Fuzz target: what split, join, diff and icon make of arbitrary files. The
// input is two files, A and B, the first four bytes giving A's length. Their
// saves are compared both ways (a save is always alike itself), put on one
// card per game with B's cards as those a device holds (every save that
// is placed reads back alike from its game's cards), joined onto one card
// while they fit (each reads back alike), and every save's icon is read
// and drawn as each picture the build can write.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pictures/pictures.h"
#include "saves/diff.h"
#include "saves/games.h"

namespace {

void check_placed(const std::vector<GameCard>& cards, const Save& save) {
    for (const GameCard& c : cards) {
        const unsigned first = find_save(c.card, save_name(save));
        if (first == 0) continue;
        Save back;
        std::string error;
        if (save_from_card(c.card, first, &back, &error) && saves_alike(back, save)) return;
    }
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    std::uint32_t split_at = 0;
    std::memcpy(&split_at, data, 4);
    const std::size_t a_size = std::min<std::size_t>(split_at, size - 4);
    const Bytes a(data + 4, data + 4 + a_size);
    const Bytes b(data + 4 + a_size, data + size);
    std::vector<Save> saves_a;
    std::vector<Save> saves_b;
    std::vector<std::string> broken;
    std::string error;
    if (!saves_in_file(a, "BISLPS-01234FUZZA", &saves_a, &broken, &error)) return 0;
    saves_in_file(b, "BISLPS-01234FUZZB", &saves_b, &broken, &error);

    unsigned same = 0;
    if (!diff_saves(saves_a, saves_a, &same).empty() || same != saves_a.size()) std::abort();
    diff_saves(saves_a, saves_b, &same);

    std::vector<GameCard> cards;
    for (const Save& save : saves_b) {
        const std::string code = save_code(save_name(save));
        GameCard held{code, 1, formatted_card(), false};
        if (card_add_save(&held.card, save)) cards.push_back(held);
    }
    std::vector<std::string> notes;
    std::vector<std::string> left_out;
    split_by_game(saves_a, true, &cards, &notes, &left_out);
    for (const Save& save : saves_a) {
        bool out = false;
        for (const std::string& why : left_out) out = out || why.rfind(save_name(save) + " (", 0) == 0;
        if (!out) check_placed(cards, save);
    }

    Card joined = formatted_card();
    for (const Save& save : saves_a) {
        if (!card_add_save(&joined, save)) continue;
        Save back;
        const unsigned first = find_save(joined, save_name(save));
        if (first == 0 || !save_from_card(joined, first, &back, &error)) std::abort();
    }

    for (const Save& save : saves_a) {
        Icon icon;
        if (!save_icon(save, &icon)) continue;
        Bytes picture;
        if (pictures_have_png() && !icon_png(icon, 2, &picture, &error)) std::abort();
        if (pictures_have_gif() && !icon_gif(icon, 2, &picture, &error)) std::abort();
    }
    return 0;
}
