// Saves and cards in memory.
#include "qor_save/model.h"

#include <algorithm>
#include <cstring>

#include "card/layout.h"

namespace {

// The name field of a directory frame, up to its NUL.
std::string frame_name(const std::uint8_t* frame) {
    // Stops at the checksum byte when there is no NUL, so a damaged name can run to 117 characters
    // (bytes 10 to 126).
    std::string name;
    for (std::size_t i = DIR_NAME; i < FRAME_CHECKSUM && frame[i] != 0; ++i) name += static_cast<char>(frame[i]);
    return name;
}

// What a save's size field says against its chain; "" where it agrees or is not set.
std::string size_fault(const Save& save) {
    // Needs at least one frame. Two frames call for a size of 16,384; 0 counts as not set.
    const std::uint32_t size = size_field(save.frames.front());
    if (size == 0 || size == save_blocks(save) * BLOCK_BYTES) return "";
    return "size field " + std::to_string(size) + " disagrees with " + std::to_string(save_blocks(save)) + " blocks";
}

}  // namespace

std::string save_name(const Save& save) { return frame_name(save.frames.front().data()); }

unsigned save_blocks(const Save& save) { return static_cast<unsigned>(save.frames.size()); }

// Overwrites the shared frame_buffer, so nothing that must outlast this call may be kept there.
std::uint8_t frame_checksum_of(const Frame& frame) {
    // The program's own checksum, which works on frame_buffer.
    std::memcpy(frame_buffer, frame.data(), FRAME_BYTES);
    return frame_checksum();
}

Frame directory_frame(std::uint8_t state, std::uint32_t size, std::uint16_t link, const std::string& name) {
    Frame f{};
    f[DIR_STATE] = state;
    // Low byte first: 8,192 is 0x2000 and is stored as 00 20 00 00.
    for (std::size_t i = 0; i < 4; ++i) f[DIR_SIZE + i] = static_cast<std::uint8_t>(size >> (8 * i));
    f[DIR_LINK] = static_cast<std::uint8_t>(link & 0xFF);
    f[DIR_LINK_HIGH] = static_cast<std::uint8_t>(link >> 8);
    // A longer name is cut at DIR_NAME_BYTES; a shorter one is ended by the zeros the frame began
    // with.
    std::memcpy(f.data() + DIR_NAME, name.data(), std::min(name.size(), DIR_NAME_BYTES));
    // Comes last because the checksum covers every field set above.
    f[FRAME_CHECKSUM] = frame_checksum_of(f);
    return f;
}

std::uint32_t size_field(const Frame& frame) {
    std::uint32_t size = 0;
    for (std::size_t i = 0; i < 4; ++i) size |= static_cast<std::uint32_t>(frame[DIR_SIZE + i]) << (8 * i);
    return size;
}

Save save_from_data(const Frame& first, const Bytes& data) {
    Save save;
    save.data = data;
    save.frames.push_back(first);
    const unsigned blocks = static_cast<unsigned>(data.size() / BLOCK_BYTES);
    const std::string name = save_name(save);
    // The first frame is kept as given. With 3 blocks, frame 1 becomes a middle one with link 2
    // and frame 2 the last one with link 0xFFFF.
    for (unsigned k = 1; k < blocks; ++k) {
        const bool last = k + 1 == blocks;
        save.frames.push_back(
            directory_frame(last ? DIR_LAST : DIR_MIDDLE, 0, static_cast<std::uint16_t>(last ? 0xFFFF : k + 1), name));
    }
    return save;
}

Card formatted_card() {
    Card card;
    card.image.assign(CARD_BYTES, 0);
    card.image[HEADER_MARK] = HEADER_MARK_M;
    card.image[HEADER_MARK + 1] = HEADER_MARK_C;
    card.image[FRAME_CHECKSUM] = HEADER_CHECKSUM_VALUE;
    const Frame free_frame = directory_frame(DIR_FREE, 0, 0xFFFF, "");
    for (unsigned b = FIRST_DATA_BLOCK; b <= LAST_DATA_BLOCK; ++b) {
        std::copy(free_frame.begin(), free_frame.end(), card.image.begin() + b * FRAME_BYTES);
    }
    return card;
}

// `address` counts frames over the whole card, 0 to 1,023, and is not checked. The pointer holds
// only while the image is not resized.
const std::uint8_t* card_frame(const Card& card, unsigned address) { return card.image.data() + address * FRAME_BYTES; }

namespace {

Frame frame_at(const Card& card, unsigned address) {
    Frame f{};
    std::memcpy(f.data(), card_frame(card, address), FRAME_BYTES);
    return f;
}

}  // namespace

bool save_from_card(const Card& card, unsigned first, Save* save, std::string* error) {
    if (first < FIRST_DATA_BLOCK || first > LAST_DATA_BLOCK || card_frame(card, first)[DIR_STATE] != DIR_TOP) {
        *error = "block " + std::to_string(first) + " starts no save";
        return false;
    }
    save->frames.clear();
    save->data.clear();
    // One bit for each block already taken, which is what ends a circular chain.
    unsigned visited = 0;
    unsigned block = first;
    while (true) {
        // Tested before the copy, as a block the file lacked would otherwise pass for real data.
        if (block >= card.blocks_present) {
            *error = "the save's block " + std::to_string(block) + " is not in the file (it was cut short)";
            return false;
        }
        visited |= 1U << block;
        save->frames.push_back(frame_at(card, block));
        const std::uint8_t* data = card_frame(card, block * FRAMES_PER_BLOCK);
        save->data.insert(save->data.end(), data, data + BLOCK_BYTES);
        const std::uint8_t link = card_frame(card, block)[DIR_LINK];
        if (link == LINK_NONE) return true;
        // In a chain 1, 2, 1 the walk fails after block 2, since the bit of block 1 is set. On
        // failure `save` keeps the blocks gathered so far, so a caller must not take it for whole.
        if (!link_names_data_block(link) || (visited & (1U << linked_block(link))) != 0) {
            *error = "broken chain of blocks after block " + std::to_string(block);
            return false;
        }
        block = linked_block(link);
    }
}

// Where two saves share a name, the one at the lowest block is found. 0 can mean "none" because
// data blocks start at 1.
unsigned find_save(const Card& card, const std::string& name) {
    for (unsigned b = FIRST_DATA_BLOCK; b <= LAST_DATA_BLOCK; ++b) {
        if (card_frame(card, b)[DIR_STATE] == DIR_TOP && frame_name(card_frame(card, b)) == name) return b;
    }
    return 0;
}

std::vector<std::string> card_faults(const Card& card, unsigned first) {
    std::vector<std::string> faults;
    Save save;
    std::string error;
    if (!save_from_card(card, first, &save, &error)) faults.push_back(error);
    unsigned block = first;
    // A second walk, so that checksums are checked even where save_from_card gave up. It keeps no
    // record of visited blocks; the bound on k ends a circular chain.
    for (unsigned k = 0; k < BLOCKS && block >= FIRST_DATA_BLOCK && block <= LAST_DATA_BLOCK; ++k) {
        const Frame f = frame_at(card, block);
        if (f[FRAME_CHECKSUM] != frame_checksum_of(f))
            faults.push_back("bad checksum in block " + std::to_string(block));
        if (f[DIR_LINK] == LINK_NONE || !link_names_data_block(f[DIR_LINK])) break;
        block = linked_block(f[DIR_LINK]);
    }
    // The size is judged only on a whole chain, since a cut one has too few blocks to compare
    // with.
    if (error.empty() && !size_fault(save).empty()) faults.push_back(size_fault(save));
    return faults;
}

// Judges only the first frame's checksum, then the size field; `save` must hold at least one
// frame.
std::vector<std::string> save_faults(const Save& save) {
    std::vector<std::string> faults;
    const Frame& first = save.frames.front();
    if (first[FRAME_CHECKSUM] != frame_checksum_of(first)) faults.emplace_back("bad checksum in the first frame");
    if (!size_fault(save).empty()) faults.push_back(size_fault(save));
    return faults;
}
