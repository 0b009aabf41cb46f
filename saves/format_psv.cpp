// PS3 exports (.psv): "\0VSP", a seed and an HMAC signature that the PS3
// checks on import, the payload's size at 0x40 and its offset at 0x44, the
// save's name at 0x64, then the payload: the raw save's blocks. Read only:
// a file the PS3 takes needs the signature's key.
#include <cstring>

#include "card/layout.h"
#include "saves/formats.h"

namespace {

constexpr std::size_t PAYLOAD_SIZE_AT = 0x40;
constexpr std::size_t PAYLOAD_OFFSET_AT = 0x44;
constexpr std::size_t NAME_AT = 0x64;
constexpr std::size_t HEADER = 0x84;
constexpr std::uint8_t MARK[] = {0x00, 'V', 'S', 'P'};

bool recognises(const Bytes& file) { return file.size() >= HEADER && std::memcmp(file.data(), MARK, sizeof MARK) == 0; }

bool read(const Bytes& file, const std::string&, Save* save, std::string* error) {
    const std::uint32_t size = number_at(file, PAYLOAD_SIZE_AT, 4);
    const std::uint32_t offset = number_at(file, PAYLOAD_OFFSET_AT, 4);
    const std::size_t blocks = size / BLOCK_BYTES;
    if (offset < HEADER || offset > file.size() || size > file.size() - offset) {
        *error = "a PS3 save cut short: its header says " + std::to_string(size) + " bytes from offset " +
                 std::to_string(offset) + ", the file holds " + std::to_string(file.size());
        return false;
    }
    if (size % BLOCK_BYTES != 0 || blocks == 0 || blocks > SAVE_MAX_BLOCKS) {
        *error = "a PS3 save of " + std::to_string(size) + " bytes: not a PlayStation save's whole blocks";
        return false;
    }
    std::string name;
    for (std::size_t i = NAME_AT; i < NAME_AT + SAVE_NAME_CHARS && file[i] != 0; ++i)
        name += static_cast<char>(file[i]);
    const Bytes data(file.begin() + offset, file.begin() + offset + size);
    const auto bytes = static_cast<std::uint32_t>(size);
    *save = save_from_data(directory_frame(DIR_TOP, bytes, blocks == 1 ? 0xFFFF : 1, name), data);
    return true;
}

}  // namespace

const Format FORMAT_PSV = {"psv",       "PS3 save (read only)",
                           FORMAT_SAVE, ".psv",
                           recognises,  read,
                           nullptr,     nullptr,
                           nullptr,     "writing one needs the PS3's signature key"};
