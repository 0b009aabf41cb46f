// DexDrive cards (.gme): a 3,904-byte header starting "123-456-STD", then
// the raw card. Some files have the header zeroed ("MC" after it is then
// the sign), and some are cut short to the blocks in use: the blocks after
// the last one held read as unused. A file cut inside a block is refused.
#include <algorithm>

#include "card/layout.h"
#include "qor_save/formats.h"

namespace {

constexpr std::size_t HEADER = 3904;
constexpr const char* MARK = "123-456-STD";

bool recognises(const Bytes& file) {
    if (file.size() < HEADER) return false;
    if (bytes_at(file, 0, MARK)) return true;
    const bool zeroed = std::all_of(file.begin(), file.begin() + HEADER, [](std::uint8_t b) { return b == 0; });
    return zeroed && bytes_at(file, HEADER, "MC");
}

bool read(const Bytes& file, Card* card, std::string* error) {
    const std::size_t body = file.size() - HEADER;
    if (body > CARD_BYTES || body % BLOCK_BYTES != 0 || body == 0) {
        *error = "a DexDrive card cut short: " + std::to_string(body) + " bytes after its header, not whole blocks";
        return false;
    }
    *card = formatted_card();
    std::copy(file.begin() + HEADER, file.end(), card->image.begin());
    card->blocks_present = static_cast<unsigned>(body / BLOCK_BYTES);
    const Frame free_frame = directory_frame(DIR_FREE, 0, 0xFFFF, "");
    for (unsigned b = std::max(card->blocks_present, FIRST_DATA_BLOCK); b <= LAST_DATA_BLOCK; ++b) {
        std::copy(free_frame.begin(), free_frame.end(), card->image.begin() + b * FRAME_BYTES);
    }
    return true;
}

void write(const Card& card, Bytes* out) { header_then_card(card, MARK, HEADER, out); }

}  // namespace

const Format FORMAT_GME = {"gme", "DexDrive card", FORMAT_CARD, ".gme", recognises, nullptr, read, nullptr, write};
