// Action Replay, GameShark and Xploder saves: a 54-byte header whose bytes
// 0 to 20 hold the save's name, NUL-terminated (the rest a description
// readers do not need, written as zeros), then the save's blocks. The
// size decides: a save's data may begin with any mark.
#include <algorithm>

#include "card/layout.h"
#include "saves/formats.h"

namespace {

constexpr std::size_t HEADER_BYTES = 54;

bool recognises(const Bytes& file) {
    const std::size_t blocks = (file.size() - std::min(file.size(), HEADER_BYTES)) / BLOCK_BYTES;
    return file.size() > HEADER_BYTES && (file.size() - HEADER_BYTES) % BLOCK_BYTES == 0 && blocks >= 1 &&
           blocks <= SAVE_MAX_BLOCKS;
}

bool read(const Bytes& file, const std::string&, Save* save, std::string*) {
    std::string name;
    for (std::size_t i = 0; i <= SAVE_NAME_CHARS && file[i] != 0; ++i) name += static_cast<char>(file[i]);
    const Bytes data(file.begin() + HEADER_BYTES, file.end());
    const auto blocks = static_cast<std::uint32_t>(data.size() / BLOCK_BYTES);
    *save = save_from_data(directory_frame(DIR_TOP, blocks * BLOCK_BYTES, blocks == 1 ? 0xFFFF : 1, name), data);
    return true;
}

void write(const Save& save, Bytes* out) {
    out->assign(HEADER_BYTES, 0);
    const std::string name = save_name(save).substr(0, SAVE_NAME_CHARS);  // the rest of the header is not the name's
    std::copy(name.begin(), name.end(), out->begin());
    out->insert(out->end(), save.data.begin(), save.data.end());
}

}  // namespace

const Format FORMAT_PSX = {
    "psx", "Action Replay save", FORMAT_SAVE, ".psx .ps1", recognises, read, nullptr, write, nullptr, nullptr};
