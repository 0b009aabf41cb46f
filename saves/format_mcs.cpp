// MCS: a 128-byte header, the directory frame of the save's first block,
// then the save's blocks in chain order. The header's link is written as
// the save's first block would hold it if the save lay from block 1 on (no
// successor for one block, block 2 otherwise); readers ignore it. A file
// cut short (its size field, or its bytes, short of whole blocks) is
// broken, not a shorter save.
#include "card/layout.h"
#include "saves/formats.h"

namespace {

bool recognises(const Bytes& file) {
    if (!starts_with_directory_frame(file)) return false;
    const std::size_t after = file.size() - FRAME_BYTES;
    // Cut short: no whole number of blocks, which a raw save would be.
    return after % BLOCK_BYTES == 0 || (file[DIR_STATE] == DIR_TOP && file.size() % BLOCK_BYTES != 0);
}

bool read(const Bytes& file, const std::string&, Save* save, std::string* error) {
    Frame header{};
    std::copy(file.begin(), file.begin() + FRAME_BYTES, header.begin());
    const std::size_t after = file.size() - FRAME_BYTES;
    const std::size_t blocks = after / BLOCK_BYTES;
    const std::uint32_t size = size_field(header);
    if (header[DIR_STATE] != DIR_TOP) {
        *error = "an MCS save whose header is not a save's first block";
    } else if (after % BLOCK_BYTES != 0 || blocks == 0) {
        *error = "an MCS save cut short: " + std::to_string(after) + " bytes after its header, not whole blocks";
    } else if (blocks > SAVE_MAX_BLOCKS) {
        *error = "an MCS save of " + std::to_string(blocks) + " blocks: more than a card's data blocks";
    } else if (size != 0 && size > blocks * BLOCK_BYTES) {
        *error = "an MCS save cut short: its size field says " + std::to_string(size) + " bytes, the file holds " +
                 std::to_string(blocks) + (blocks == 1 ? " block" : " blocks");
    } else {
        *save = save_from_data(header, Bytes(file.begin() + FRAME_BYTES, file.end()));
        return true;
    }
    return false;
}

void write(const Save& save, Bytes* out) {
    Frame header = save.frames.front();
    const bool one = save_blocks(save) == 1;
    header[DIR_LINK] = one ? LINK_NONE : 0x01;
    header[DIR_LINK_HIGH] = one ? LINK_NONE : 0x00;
    header[FRAME_CHECKSUM] = frame_checksum_of(header);
    out->assign(header.begin(), header.end());
    out->insert(out->end(), save.data.begin(), save.data.end());
}

}  // namespace

const Format FORMAT_MCS = {"mcs", "MCS save", FORMAT_SAVE, ".mcs", recognises, read, nullptr, write, nullptr, nullptr};
