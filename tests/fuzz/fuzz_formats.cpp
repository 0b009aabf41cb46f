// Fuzz target: the save and card readers of qor-save on arbitrary files.
// Whatever a reader takes must come out of every writer of its kind as a
// file that writer's format recognises and reads back as the same save or
// card; a card's saves are walked and checked for faults without reading
// outside the card.
#include <cstdint>
#include <cstdlib>

#include "saves/formats.h"

namespace {

const Format* const WRITERS[] = {&FORMAT_SOFT,     &FORMAT_MCS, &FORMAT_PSX, &FORMAT_RAW_SAVE,
                                 &FORMAT_RAW_CARD, &FORMAT_GME, &FORMAT_VGS};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes file(data, data + size);
    const Format* format = format_of_content(file);
    if (format == nullptr) return 0;
    std::string error;
    if (format->kind == FORMAT_SAVE) {
        Save save;
        if (!format->read_save(file, "BISLPS-01234FUZZ", &save, &error)) return 0;
        if (save.data.size() != save.frames.size() * BLOCK_BYTES || save.frames.empty()) std::abort();
        save_faults(save);
        for (const Format* writer : WRITERS) {
            if (writer->kind != FORMAT_SAVE) continue;
            Bytes out;
            writer->write_save(save, &out);
            Save back;
            // A save whose size field or states a soft file cannot carry is
            // refused there, as Write One Soft refuses it.
            const bool taken = writer->read_save(out, save_name(save), &back, &error);
            if (writer == &FORMAT_SOFT && !taken) continue;
            const bool one_record = writer == &FORMAT_SOFT && save_blocks(save) == 1;  // an MCS file's bytes
            if (!taken || (!one_record && !writer->recognises(out))) std::abort();
            if (back.data != save.data) std::abort();
            const std::string name = save_name(save);
            const std::string kept = writer == &FORMAT_PSX ? name.substr(0, SAVE_NAME_CHARS) : name;
            if (writer != &FORMAT_RAW_SAVE && save_name(back) != kept) std::abort();
        }
        return 0;
    }
    Card card;
    if (!format->read_card(file, &card, &error)) return 0;
    if (card.image.size() != CARD_BYTES) std::abort();
    for (unsigned b = FIRST_DATA_BLOCK; b <= LAST_DATA_BLOCK; ++b) {
        Save save;
        if (save_from_card(card, b, &save, &error) && save.data.size() != save.frames.size() * BLOCK_BYTES)
            std::abort();
        card_faults(card, b);
        find_save(card, "BISLPS-01234FUZZ");
    }
    for (const Format* writer : WRITERS) {
        if (writer->kind != FORMAT_CARD) continue;
        Bytes out;
        writer->write_card(card, &out);
        Card back;
        if (!writer->recognises(out) || !writer->read_card(out, &back, &error) || back.image != card.image)
            std::abort();
    }
    return 0;
}
