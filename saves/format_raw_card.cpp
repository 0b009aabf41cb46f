// The raw card image: 1,024 frames of 128 bytes, as emulators keep their
// cards (.mcr, .mcd, .bin, .mc, .srm, .vm1, .vmc, .ddf). Frame 0 starts "MC" on a formatted card, but
// the size alone decides: no other format has it, and a card whose mark is
// spoilt is still a card.
#include "saves/formats.h"

namespace {

bool recognises(const Bytes& file) { return file.size() == CARD_BYTES; }
bool read(const Bytes& file, Card* card, std::string*) { return card_behind_header(file, 0, card); }
void write(const Card& card, Bytes* out) { *out = card.image; }

}  // namespace

const Format FORMAT_RAW_CARD = {"card",     "raw card", FORMAT_CARD, ".mcr .mcd .bin .mc .srm .vm1 .vmc .ddf",
                                recognises, nullptr,    read,        nullptr,
                                write,      nullptr};
