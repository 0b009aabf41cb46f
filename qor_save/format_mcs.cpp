// MCS: a 128-byte header, the directory frame of the save's first block,
// then the save's blocks in chain order. The header's link is written as
// the save's first block would hold it if the save lay from block 1 on (no
// successor for one block, block 2 otherwise); readers ignore it.
#include "card/layout.h"
#include "qor_save/formats.h"

namespace {

bool recognises(const Bytes& file) {
    const std::size_t blocks = file.size() / BLOCK_BYTES;
    return file.size() % BLOCK_BYTES == FRAME_BYTES && blocks >= 1 && blocks <= SAVE_MAX_BLOCKS &&
           file[DIR_STATE] == DIR_TOP && bytes_at(file, FRAME_BYTES, "SC");
}

bool read(const Bytes& file, const std::string&, Save* save, std::string*) {
    Frame header{};
    std::copy(file.begin(), file.begin() + FRAME_BYTES, header.begin());
    *save = save_from_data(header, Bytes(file.begin() + FRAME_BYTES, file.end()));
    return true;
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

const Format FORMAT_MCS = {"mcs", "MCS save", FORMAT_SAVE, ".mcs", recognises, read, nullptr, write, nullptr};
