// A raw save, as a PlayStation 2 copies one off a card: the save's blocks
// alone; the file's name is the save's name. Its size decides (a save's
// data may begin with any mark); a file name that is not of a save name's
// form is the save's fault, since sites rename such files freely.
#include "card/layout.h"
#include "saves/formats.h"

namespace {

bool recognises(const Bytes& file) {
    const std::size_t blocks = file.size() / BLOCK_BYTES;
    return file.size() % BLOCK_BYTES == 0 && blocks >= 1 && blocks <= SAVE_MAX_BLOCKS;
}

bool read(const Bytes& file, const std::string& file_name, Save* save, std::string*) {
    const auto blocks = static_cast<std::uint32_t>(file.size() / BLOCK_BYTES);
    const std::string name = base_name(file_name);
    *save = save_from_data(directory_frame(DIR_TOP, blocks * BLOCK_BYTES, blocks == 1 ? 0xFFFF : 1, name), file);
    save->name_fault = save_name_fault(name);
    return true;
}

void write(const Save& save, Bytes* out) { *out = save.data; }

}  // namespace

const Format FORMAT_RAW_SAVE = {"save", "raw save", FORMAT_SAVE, "",      recognises,
                                read,   nullptr,    write,       nullptr, nullptr};
