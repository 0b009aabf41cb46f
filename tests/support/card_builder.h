// Card images for tests, built from raw bytes: a formatted card, directory
// frames with a state, link, name and title, and whole-image file helpers.
// Independent of the program's own layout code on purpose.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t T_FRAME = 128;
constexpr std::size_t T_BLOCK = 64 * T_FRAME;
constexpr std::size_t T_CARD = 16 * T_BLOCK;
constexpr std::size_t T_RECORD = T_FRAME + T_BLOCK;

struct CardImage {
    Bytes bytes = Bytes(T_CARD, 0);

    static CardImage formatted();
    std::uint8_t* frame(unsigned address) { return bytes.data() + address * T_FRAME; }
    std::uint8_t* directory(unsigned block) { return frame(block); }
    std::uint8_t* block(unsigned block) { return bytes.data() + block * T_BLOCK; }

    // Directory frame of `block` with a fresh checksum; other bytes kept.
    void set_entry(unsigned block, std::uint8_t state, std::uint8_t link, std::uint8_t link_high = 0x00,
                   const std::string& name = "");
    // Title bytes at byte 4 of the block's frame 0, NUL after them if room.
    void set_title(unsigned block, const std::string& title);
    // Fills the data frames of a block with a recognisable pattern.
    void fill_block(unsigned block, std::uint8_t seed);
    void fix_checksum(unsigned frame_address);
};

// The XOR of bytes 0 to 126 of a frame: a directory frame's checksum.
std::uint8_t frame_xor(const std::uint8_t* frame);
// A save of `blocks` blocks as an MCS file: a first frame with the size
// field set, then a title frame ("SC", one icon frame, `title`), and data
// in a pattern of the block count.
Bytes mcs_save(unsigned blocks, const std::string& name, const std::string& title);

Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& bytes);
bool file_exists(const std::string& path);
// The lines of a text file, without their line feeds (none for a missing file).
std::vector<std::string> read_lines(const std::string& path);
// The names in a directory, sorted, without "." and "..".
std::vector<std::string> file_names(const std::string& dir);

// A card with three softs: "BISLPS-00001A" on block 1; "BISLPS-00002B" on
// blocks 3, 7 and 12 in that order; "BISLPS-00003C" on blocks 9 and 2 (a
// chain that runs backwards). Every block's data is distinct.
CardImage sample_card();
