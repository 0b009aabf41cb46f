// VGS cards (.mem, .vgs): a 64-byte header starting "VgsM", then the raw
// card.
#include "qor_save/formats.h"

namespace {

constexpr std::size_t HEADER = 64;
constexpr const char* MARK = "VgsM";

bool recognises(const Bytes& file) { return file.size() == HEADER + CARD_BYTES && bytes_at(file, 0, MARK); }
bool read(const Bytes& file, Card* card, std::string*) { return card_behind_header(file, HEADER, card); }
void write(const Card& card, Bytes* out) { header_then_card(card, MARK, HEADER, out); }

}  // namespace

const Format FORMAT_VGS = {"vgs", "VGS card", FORMAT_CARD, ".mem .vgs", recognises, nullptr, read, nullptr, write};
