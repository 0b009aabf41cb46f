// DexDrive cards (.gme): a 3,904-byte header starting "123-456-STD", then
// the raw card. Some files have the header zeroed ("MC" after it is then
// the sign), and some are cut short to the blocks in use: the blocks after
// the last one held read as unused. A file cut inside the blocks its
// directory lists is broken. The header is written with the fields real
// files carry (a data block's state and link's low byte, and its comment,
// which a .gme input hands on to a .gme output).
#include <algorithm>

#include "card/containers.h"
#include "card/layout.h"
#include "saves/formats.h"

namespace {

constexpr std::size_t HEADER = GME_HEADER;
constexpr const char* MARK = GME_MARK;
// Fixed fields of real files, and where data block b's fields stand.
constexpr std::size_t FIELD_ONE_A = 0x12;
constexpr std::size_t FIELD_ONE_B = 0x14;
constexpr std::size_t FIELD_M = 0x15;
constexpr std::size_t STATES_AT = 0x16 - FIRST_DATA_BLOCK;
constexpr std::size_t LINKS_AT = 0x26 - FIRST_DATA_BLOCK;
constexpr std::size_t COMMENTS_AT = 0x40;

std::size_t comment_at(unsigned block) { return COMMENTS_AT + (block - FIRST_DATA_BLOCK) * COMMENT_BYTES; }

bool recognises(const Bytes& file) {
    if (file.size() < HEADER) return false;
    if (bytes_at(file, 0, MARK)) return true;
    const bool zeroed = std::all_of(file.begin(), file.begin() + HEADER, [](std::uint8_t b) { return b == 0; });
    return zeroed && bytes_at(file, HEADER, "MC");
}

bool read(const Bytes& file, Card* card, std::string* error) {
    const std::size_t body = std::min(file.size() - HEADER, CARD_BYTES);
    const auto whole = static_cast<unsigned>(body / BLOCK_BYTES);
    if (whole == 0) {
        *error =
            "a DexDrive card cut short: " + std::to_string(body) + " bytes after its header, not even its directory";
        return false;
    }
    *card = formatted_card();
    std::copy(file.begin() + HEADER, file.begin() + static_cast<long>(HEADER + whole * BLOCK_BYTES),
              card->image.begin());
    card->blocks_present = whole;
    for (unsigned b = std::max(whole, FIRST_DATA_BLOCK); b <= LAST_DATA_BLOCK; ++b) {
        if (state_in_use(card_frame(*card, b)[DIR_STATE])) {
            *error = "a DexDrive card cut short: its directory lists block " + std::to_string(b) +
                     ", the file ends after block " + std::to_string(whole - 1);
            return false;
        }
        build_free_directory_frame(card->image.data() + b * FRAME_BYTES);
    }
    for (unsigned b = FIRST_DATA_BLOCK; b <= LAST_DATA_BLOCK; ++b) {
        card->comments.emplace_back(file.begin() + static_cast<long>(comment_at(b)),
                                    file.begin() + static_cast<long>(comment_at(b) + COMMENT_BYTES));
    }
    return true;
}

void write(const Card& card, Bytes* out) {
    header_then_card(card, MARK, HEADER, out);
    (*out)[FIELD_ONE_A] = 1;
    (*out)[FIELD_ONE_B] = 1;
    (*out)[FIELD_M] = 'M';
    for (unsigned b = FIRST_DATA_BLOCK; b <= LAST_DATA_BLOCK; ++b) {
        (*out)[STATES_AT + b] = card_frame(card, b)[DIR_STATE];
        (*out)[LINKS_AT + b] = card_frame(card, b)[DIR_LINK];
        if (card.comments.size() == LAST_DATA_BLOCK) {
            const Bytes& comment = card.comments[b - FIRST_DATA_BLOCK];
            std::copy(comment.begin(), comment.end(), out->begin() + static_cast<long>(comment_at(b)));
        }
    }
}

}  // namespace

const Format FORMAT_GME = {"gme", "DexDrive card", FORMAT_CARD, ".gme", recognises, nullptr,
                           read,  nullptr,         write,       nullptr};
