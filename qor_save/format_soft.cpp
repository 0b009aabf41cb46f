// The program's own soft file, MC_ONE.DAT: a record of 8,320 bytes per
// block, each the block's directory frame and its 8,192 bytes, in chain
// order. Written with the link bytes of the record table (0x00 0x00 on a
// record that has a successor, 0xFF 0xFF on the last) and each checksum the
// XOR of the record's bytes 0 to 126 as written, so that Write One Soft puts
// a right last frame on the card as it is.
#include "card/layout.h"
#include "commands/soft_export.h"
#include "qor_save/formats.h"

namespace {

bool recognises(const Bytes& file) {
    const std::size_t records = file.size() / SOFT_RECORD_SIZE;
    return file.size() % SOFT_RECORD_SIZE == 0 && records >= 1 && records <= SAVE_MAX_BLOCKS &&
           file[DIR_STATE] == DIR_TOP && bytes_at(file, FRAME_BYTES, "SC");
}

bool read(const Bytes& file, const std::string&, Save* save, std::string*) {
    save->frames.clear();
    save->data.clear();
    for (std::size_t at = 0; at + SOFT_RECORD_SIZE <= file.size(); at += SOFT_RECORD_SIZE) {
        Frame f{};
        std::copy(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + FRAME_BYTES), f.begin());
        save->frames.push_back(f);
        save->data.insert(save->data.end(), file.begin() + static_cast<long>(at + FRAME_BYTES),
                          file.begin() + static_cast<long>(at + SOFT_RECORD_SIZE));
    }
    return true;
}

void write(const Save& save, Bytes* out) {
    out->clear();
    for (unsigned k = 0; k < save_blocks(save); ++k) {
        Frame f = save.frames[k];
        const bool last = k + 1 == save_blocks(save);
        f[DIR_LINK] = last ? LINK_NONE : 0x00;
        f[DIR_LINK_HIGH] = last ? LINK_NONE : 0x00;
        f[FRAME_CHECKSUM] = frame_checksum_of(f);
        out->insert(out->end(), f.begin(), f.end());
        const auto block = save.data.begin() + static_cast<long>(k * BLOCK_BYTES);
        out->insert(out->end(), block, block + static_cast<long>(BLOCK_BYTES));
    }
}

}  // namespace

const Format FORMAT_SOFT = {"soft", "QOR soft file", FORMAT_SAVE, ".dat", recognises, read, nullptr, write, nullptr};
