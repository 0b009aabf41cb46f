// A raw save, as a PlayStation 2 copies one off a card: the save's blocks
// alone, starting with "SC"; the file's name is the save's name.
#include "card/layout.h"
#include "qor_save/formats.h"

namespace {

bool recognises(const Bytes& file) {
    const std::size_t blocks = file.size() / BLOCK_BYTES;
    return file.size() % BLOCK_BYTES == 0 && blocks >= 1 && blocks <= SAVE_MAX_BLOCKS && bytes_at(file, 0, "SC");
}

bool read(const Bytes& file, const std::string& file_name, Save* save, std::string*) {
    const auto blocks = static_cast<std::uint32_t>(file.size() / BLOCK_BYTES);
    *save = save_from_data(
        directory_frame(DIR_TOP, blocks * BLOCK_BYTES, blocks == 1 ? 0xFFFF : 1, base_name(file_name)), file);
    return true;
}

void write(const Save& save, Bytes* out) { *out = save.data; }

}  // namespace

const Format FORMAT_RAW_SAVE = {"save", "raw save", FORMAT_SAVE, "", recognises, read, nullptr, write, nullptr};
