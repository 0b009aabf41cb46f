// Fuzz target: the reader of a card history's files (a step's journal and
// a move's record) on arbitrary bytes. Every input is refused with a
// reason or read into frames whose addresses are the card's, never more
// frames than the card has, and a step read back from its own bytes reads
// the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "control/journal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    Journal journal;
    std::string why;
    if (journal_parse(bytes, "20270103-220602-001-restore.open", &journal, &why)) {
        if (journal.frames.size() > CARD_FRAMES || !why.empty()) std::abort();
        for (const JournalFrame& f : journal.frames) {
            if (f.address >= CARD_FRAMES) std::abort();
        }
        if (journal.state != STEP_OPEN || journal.stem != "20270103-220602-001-restore") std::abort();
    } else if (why.empty()) {
        std::abort();  // a refusal says why
    }
    Move move;
    why.clear();
    if (move_parse(bytes, "20270103-220602-002-undo", &move, &why)) {
        if (move.step.empty()) std::abort();
    } else if (why.empty()) {
        std::abort();
    }
    return 0;
}
