// Saves and cards in memory.
#include "saves/model.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "card/chain.h"
#include "card/layout.h"

namespace {

// What a save's size field says against its chain; "" where it agrees or is not set.
std::string size_fault(const Save& save) {
    const std::uint32_t size = size_field(save.frames.front());
    // Zero counts as not set, which is what save_from_data writes into the frames after the first.
    // Otherwise two blocks must say 2 * 8192 = 16384.
    if (size == 0 || size == save_blocks(save) * BLOCK_BYTES) return "";
    return "size field " + std::to_string(size) + " disagrees with " + std::to_string(save_blocks(save)) + " blocks";
}

constexpr std::size_t PRODUCT_LETTERS = 4;
constexpr std::size_t PRODUCT_DIGITS = 5;
// 2 + 4 + 1 + 5 = 12: the B and region letter, four letters, the hyphen and five digits.
constexpr std::size_t GAME_PART = 2 + PRODUCT_LETTERS + 1 + PRODUCT_DIGITS;

}  // namespace

std::string directory_name(const std::uint8_t* frame) {
    std::string name;
    // The checksum byte bounds the loop, so a name that fills its field without a NUL ends there
    // and does not take the checksum as a letter.
    for (std::size_t i = DIR_NAME; i < FRAME_CHECKSUM && frame[i] != 0; ++i) name += static_cast<char>(frame[i]);
    return name;
}

// Needs at least one frame, since front() of an empty vector is undefined; size_fault and
// save_faults rely on the same.
std::string save_name(const Save& save) { return directory_name(save.frames.front().data()); }

unsigned save_blocks(const Save& save) { return static_cast<unsigned>(save.frames.size()); }

std::string save_code(const std::string& name) {
    bool ok = name.size() >= GAME_PART && name[0] == 'B' && (name[1] == 'I' || name[1] == 'A' || name[1] == 'E');
    // Real cards hold a P or an underscore where the dash goes.
    const char dash = ok ? name[2 + PRODUCT_LETTERS] : 0;
    ok = ok && (dash == '-' || dash == 'P' || dash == '_');
    for (std::size_t i = 2; ok && i < 2 + PRODUCT_LETTERS; ++i) ok = name[i] >= 'A' && name[i] <= 'Z';
    for (std::size_t i = 3 + PRODUCT_LETTERS; ok && i < GAME_PART; ++i) ok = name[i] >= '0' && name[i] <= '9';
    if (!ok) return "";
    return name.substr(2, PRODUCT_LETTERS) + "-" + name.substr(3 + PRODUCT_LETTERS, PRODUCT_DIGITS);
}

std::string save_name_fault(const std::string& name) {
    // The game's own characters: what a card holds and a file's name can
    // carry (a space too; no path separator, no control byte).
    bool ok = !save_code(name).empty() && name.size() <= SAVE_NAME_CHARS;
    for (std::size_t i = GAME_PART; ok && i < name.size(); ++i)
        ok = name[i] >= 0x20 && name[i] < 0x7F && name[i] != '/';
    if (ok) return "";
    return "'" + name +
           "' is not a save's name (B, a region letter I, A or E, a product code such as SLUS-00067, then the "
           "game's own characters, at most 20)";
}

// Each unwanted byte becomes one underscore, so the length stays but two different names can give
// the same file name. An empty name gives "_", and ".." gives "_.", so no result is hidden or
// climbs a folder.
std::string file_name_for(const std::string& name) {
    std::string file = name.empty() ? "_" : name;
    for (char& c : file) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7E || c == '/' || c == '\\') c = '_';
    }
    if (file[0] == '.') file[0] = '_';
    return file;
}

std::uint8_t frame_checksum_of(const Frame& frame) { return frame_checksum(frame.data()); }

Frame directory_frame(std::uint8_t state, std::uint32_t size, std::uint16_t link, const std::string& name) {
    // Starting from zeros pads the name with NULs and leaves the unused bytes 0.
    Frame f{};
    f[DIR_STATE] = state;
    // Lowest byte first: 8192 (0x2000) is stored as 00 20 00 00.
    for (std::size_t i = 0; i < 4; ++i) f[DIR_SIZE + i] = static_cast<std::uint8_t>(size >> (8 * i));
    f[DIR_LINK] = static_cast<std::uint8_t>(link & 0xFF);
    f[DIR_LINK_HIGH] = static_cast<std::uint8_t>(link >> 8);
    std::memcpy(f.data() + DIR_NAME, name.data(), std::min(name.size(), DIR_NAME_BYTES));
    // Last, because the checksum is taken over the bytes set above; a later change to the frame
    // needs it computed again.
    f[FRAME_CHECKSUM] = frame_checksum_of(f);
    return f;
}

std::uint32_t size_field(const Frame& frame) { return directory_size(frame.data()); }

// The given first frame is kept byte for byte, its link and checksum included; only the frames
// after it are built. It stays even when data is shorter than one block, so the save has a frame
// to read its name from.
Save save_from_data(const Frame& first, const Bytes& data) {
    Save save;
    save.data = data;
    save.frames.push_back(first);
    const unsigned blocks = static_cast<unsigned>(data.size() / BLOCK_BYTES);
    const std::string name = save_name(save);
    // Links count blocks within the save, from 0. With three blocks, frame 1 is a middle one
    // linking to 2, and frame 2 is the last with 0xFFFF.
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
    for (unsigned b = FIRST_DATA_BLOCK; b <= LAST_DATA_BLOCK; ++b) {
        // Block b's directory frame is frame b of the card, so this fills frames 1 to 15, right
        // after the header in frame 0.
        build_free_directory_frame(card.image.data() + b * FRAME_BYTES);
    }
    return card;
}

// The address counts frames from the card's start, not blocks: block 3 has its directory frame at
// 3 and its data from 3 * 64 = 192. The address is not checked against the image.
const std::uint8_t* card_frame(const Card& card, unsigned address) { return card.image.data() + address * FRAME_BYTES; }

bool save_from_card(const Card& card, unsigned first, Save* save, std::string* error) {
    // The range is tested before the frame is read, so a number outside 1 to 15 never reaches
    // card_frame.
    if (first < FIRST_DATA_BLOCK || first > LAST_DATA_BLOCK || card_frame(card, first)[DIR_STATE] != DIR_TOP) {
        *error = "block " + std::to_string(first) + " starts no save";
        return false;
    }
    std::vector<std::uint8_t> blocks;
    const ChainStop stop =
        chain_walk(card.image.data(), card.blocks_present, static_cast<std::uint8_t>(first), &blocks);
    save->frames.clear();
    save->data.clear();
    // Blocks are copied in chain order, which need not be card order, so frames[k] always belongs
    // to the k-th block of data.
    for (const std::uint8_t block : blocks) {
        Frame f{};
        std::memcpy(f.data(), card_frame(card, block), FRAME_BYTES);
        save->frames.push_back(f);
        const std::uint8_t* data = card_frame(card, block * FRAMES_PER_BLOCK);
        save->data.insert(save->data.end(), data, data + BLOCK_BYTES);
    }
    // The copy is made before the stop is judged: on false the save still holds the blocks
    // reached, possibly none.
    if (stop == CHAIN_LAST) return true;
    if (stop == CHAIN_MISSING) {
        // The block the last one present leads to, or the first itself.
        const unsigned missing = blocks.empty() ? first : linked_block(card_frame(card, blocks.back())[DIR_LINK]);
        *error = "the save's block " + std::to_string(missing) + " is not in the file (it was cut short)";
    } else {
        *error = "broken chain of blocks after block " + std::to_string(blocks.back()) + ": " + chain_stop_text(stop);
    }
    return false;
}

// Where two saves share a name, the one in the lowest block is found. 0 can mean "none" because
// block 0 holds the directory and starts no save.
unsigned find_save(const Card& card, const std::string& name) {
    for (unsigned b = FIRST_DATA_BLOCK; b <= LAST_DATA_BLOCK; ++b) {
        if (card_frame(card, b)[DIR_STATE] == DIR_TOP && directory_name(card_frame(card, b)) == name) return b;
    }
    return 0;
}

std::string chosen_save(const Card& card, const std::string& choice, const std::string& in, unsigned* first) {
    // A choice of digits alone is taken as a block number and is not looked up as a name.
    const bool numeric = !choice.empty() && choice.find_first_not_of("0123456789") == std::string::npos;
    if (!numeric) {
        *first = find_save(card, choice);
        return *first != 0 ? "" : "--save " + choice + ": no save on " + in + " is named so";
    }
    // Three or more digits become 16, which the next test refuses, so a long number is never
    // converted. "07" is still block 7, but "007" is refused.
    const unsigned long number = choice.size() > 2 ? LAST_DATA_BLOCK + 1 : std::strtoul(choice.c_str(), nullptr, 10);
    if (number < FIRST_DATA_BLOCK || number > LAST_DATA_BLOCK) return "--save " + choice + ": the blocks are 1 to 15";
    *first = static_cast<unsigned>(number);
    const std::uint8_t state = card_frame(card, *first)[DIR_STATE];
    if (state == DIR_TOP) return "";
    // A middle or last block is in use without starting a save, so it gets a different answer from
    // a free one.
    return "--save " + choice + ": block " + choice + " is " +
           (state_in_use(state) ? "not a save's first block" : "not in use");
}

std::vector<std::string> card_faults(const Card& card, unsigned first) {
    std::vector<std::string> faults;
    Save save;
    std::string error;
    if (!save_from_card(card, first, &save, &error)) faults.push_back(error);
    // Every directory frame the walk passed, the one where it stopped too.
    std::vector<std::uint8_t> blocks;
    // Walked a second time because save_from_card gives back frames and data but not the block
    // numbers the messages need.
    chain_walk(card.image.data(), card.blocks_present, static_cast<std::uint8_t>(first), &blocks);
    for (const std::uint8_t block : blocks) {
        if (card_frame(card, block)[FRAME_CHECKSUM] != frame_checksum(card_frame(card, block))) {
            faults.push_back("bad checksum in block " + std::to_string(block));
        }
    }
    // Only a whole chain is measured: a broken one has too few blocks, which would report the same
    // damage twice, and may have no frame for size_fault to read.
    if (error.empty() && !size_fault(save).empty()) faults.push_back(size_fault(save));
    return faults;
}

std::vector<std::string> save_faults(const Save& save) {
    std::vector<std::string> faults;
    if (!save.name_fault.empty()) faults.push_back(save.name_fault);
    // A name fills at most 20 of the frame's 21 name bytes: the last is its NUL.
    if (save_name(save).size() > SAVE_NAME_CHARS) faults.emplace_back("the save's name is longer than 20 characters");
    const Frame& first = save.frames.front();
    // A soft file's linked frame kept the checksum of the link it had.
    const bool checkable = !save.soft_links || first[DIR_LINK] == LINK_NONE;
    if (checkable && first[FRAME_CHECKSUM] != frame_checksum_of(first)) {
        faults.emplace_back("bad checksum in the first frame");
    }
    if (!size_fault(save).empty()) faults.push_back(size_fault(save));
    // The first frame says whether more blocks follow: a single save's ends
    // its chain, a longer one's goes on. A soft file's records carry their
    // own states, which its reader checks.
    const bool ends = first[DIR_LINK] == LINK_NONE;
    // Ending and being one block long must go together. No link with three blocks is true against
    // false, a fault; a link with one block is false against true, also a fault; a link with three
    // blocks agrees.
    if (!save.soft_links && ends != (save_blocks(save) == 1)) {
        faults.push_back(ends ? "its first frame ends the save after one block, the file holds " +
                                    std::to_string(save_blocks(save)) + " blocks"
                              : "its first frame links to a next block, the file holds one block");
    }
    return faults;
}

std::vector<std::string> card_file_faults(const Card& card) {
    std::vector<std::string> faults;
    if (card.image[HEADER_MARK] != HEADER_MARK_M || card.image[HEADER_MARK + 1] != HEADER_MARK_C) {
        faults.emplace_back("frame 0 is not the card's header (no \"MC\" mark)");
    }
    return faults;
}
