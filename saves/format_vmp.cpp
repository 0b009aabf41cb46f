// PSP cards (.vmp): a 128-byte header starting "\0PMV", then the raw card.
// Read only: the header carries a signature that the PSP checks, which
// cannot be made for a changed card.
#include <cstring>

#include "card/containers.h"
#include "saves/formats.h"

namespace {

constexpr std::size_t HEADER = VMP_HEADER;

bool recognises(const Bytes& file) {
    return file.size() == HEADER + CARD_BYTES && std::memcmp(file.data(), VMP_MARK, sizeof VMP_MARK) == 0;
}
bool read(const Bytes& file, Card* card, std::string*) { return card_behind_header(file, HEADER, card); }

}  // namespace

const Format FORMAT_VMP = {"vmp",       "PSP card (read only)",
                           FORMAT_CARD, ".vmp",
                           recognises,  nullptr,
                           read,        nullptr,
                           nullptr,     "its header carries a signature the PSP checks"};
