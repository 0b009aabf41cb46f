// The program's own soft file, MC_ONE.DAT: a record of 8,320 bytes per
// block, each the block's directory frame and its 8,192 bytes, in chain
// order. Read and written by the program's own record rules: a file that
// Write One Soft refuses as broken is refused here, and a save is written
// exactly as Read One Soft writes it from a card (link bytes rewritten,
// the card's checksums kept). Whole records count; bytes after the last
// whole record are not read, as Write One Soft does not read them.
#include "card/layout.h"
#include "saves/formats.h"
#include "saves/soft_file.h"

namespace {

// Two records or more (one record is an MCS file's bytes), told by the
// size and the record frames alone: a whole number of records, or a cut
// one whose second record begins with a save block's frame. A size that is
// a whole MCS save's (128 + n x 8,192) is MCS whatever the bytes inside:
// those at the second record's place are then a save's own data.
bool recognises(const Bytes& file) {
    const std::size_t records = file.size() / SOFT_RECORD_SIZE;
    if (records < 2 || !starts_with_directory_frame(file)) return false;
    if (file.size() % SOFT_RECORD_SIZE == 0) return true;
    if ((file.size() - FRAME_BYTES) % BLOCK_BYTES == 0) return false;
    return file[DIR_STATE] == DIR_TOP && state_in_use(file[SOFT_RECORD_SIZE + DIR_STATE]) &&
           file.size() % BLOCK_BYTES != 0;
}

bool read(const Bytes& file, const std::string&, Save* save, std::string* error) {
    const auto records = static_cast<long long>(file.size() / SOFT_RECORD_SIZE);
    if (records > SAVE_MAX_BLOCKS) {
        *error = "a soft file of " + std::to_string(records) + " records: more than a card's data blocks";
        return false;
    }
    if (!soft_size_agrees(file.data(), records)) {
        *error = "a broken soft file: its size field says " + std::to_string(directory_size(file.data())) +
                 " bytes for " + std::to_string(records) + " records";
        return false;
    }
    save->frames.clear();
    save->data.clear();
    save->soft_links = true;
    for (long long k = 0; k < records; ++k) {
        const auto at = static_cast<std::size_t>(k) * SOFT_RECORD_SIZE;
        if (!soft_record_in_place(file[at + DIR_STATE], k, records)) {
            *error = "a broken soft file: record " + std::to_string(k + 1) + " of " + std::to_string(records) +
                     " is not a save's " +
                     (k == 0             ? "first"
                      : k + 1 == records ? "last"
                                         : "middle") +
                     " block";
            return false;
        }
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
        // The last block as a card holds it: the chain ends there.
        if (k + 1 == save_blocks(save) && f[DIR_LINK] != LINK_NONE) {
            f[DIR_LINK] = LINK_NONE;
            f[DIR_LINK_HIGH] = LINK_NONE;
            f[FRAME_CHECKSUM] = frame_checksum_of(f);
        }
        soft_record_from_card(f.data());
        out->insert(out->end(), f.begin(), f.end());
        const auto block = save.data.begin() + static_cast<long>(k * BLOCK_BYTES);
        out->insert(out->end(), block, block + static_cast<long>(BLOCK_BYTES));
    }
}

}  // namespace

const Format FORMAT_SOFT = {"soft", "QOR soft file", FORMAT_SAVE, ".dat",  recognises,
                            read,   nullptr,         write,       nullptr, nullptr};
