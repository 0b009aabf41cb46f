// The raw card image: 1,024 frames of 128 bytes, frame 0 starting "MC", as
// emulators keep their cards (.mcr, .mcd, .bin).
#include "qor_save/formats.h"

namespace {

bool recognises(const Bytes& file) { return file.size() == CARD_BYTES && bytes_at(file, 0, "MC"); }
bool read(const Bytes& file, Card* card, std::string*) { return card_behind_header(file, 0, card); }
void write(const Card& card, Bytes* out) { *out = card.image; }

}  // namespace

const Format FORMAT_RAW_CARD = {"card", "raw card", FORMAT_CARD, ".mcr .mcd .bin", recognises, nullptr,
                                read,   nullptr,    write};
