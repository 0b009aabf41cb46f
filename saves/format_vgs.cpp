// VGS cards (.mem, .vgs): a 64-byte header starting "VgsM", then the raw
// card. Written with the fields one public writer sets (1 at bytes 4, 8
// and 12, 2 at byte 17); no reader needs them.
#include "card/containers.h"
#include "saves/formats.h"

namespace {

constexpr std::size_t HEADER = VGS_HEADER;
constexpr const char* MARK = VGS_MARK;
constexpr std::size_t FIELDS_ONE[] = {4, 8, 12};
constexpr std::size_t FIELD_TWO = 17;

bool recognises(const Bytes& file) { return file.size() == HEADER + CARD_BYTES && bytes_at(file, 0, MARK); }
bool read(const Bytes& file, Card* card, std::string*) { return card_behind_header(file, HEADER, card); }
void write(const Card& card, Bytes* out) {
    header_then_card(card, MARK, HEADER, out);
    for (const std::size_t at : FIELDS_ONE) (*out)[at] = 1;
    (*out)[FIELD_TWO] = 2;
}

}  // namespace

const Format FORMAT_VGS = {"vgs",   "VGS card", FORMAT_CARD, ".mem .vgs", recognises,
                           nullptr, read,       nullptr,     write,       nullptr};
