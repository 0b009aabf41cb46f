// Test card images.
#include "tests/support/card_builder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include <fstream>
#include <iterator>
#include <sstream>

// Builds memory-card images byte by byte for tests and moves whole files to and from disk. A test
// starts from formatted(), a zeroed image with a header frame and fifteen blank directory frames,
// then lays block data, directory entries and titles over it. Fill a block before titling it,
// because the pattern also covers the frame that holds the title. The checksums in formatted() are
// worked out as constants: 'M' ^ 'C' is 0x4D ^ 0x43 = 0x0E, and 0xA0 ^ 0xFF ^ 0xFF is 0xA0.
CardImage CardImage::formatted() {
    CardImage card;
    card.bytes[0] = 'M';
    card.bytes[1] = 'C';
    card.bytes[127] = 0x0E;
    for (unsigned n = 1; n <= 15; ++n) {
        std::uint8_t* f = card.frame(n);
        f[0] = 0xA0;
        f[8] = 0xFF;
        f[9] = 0xFF;
        f[127] = 0xA0;
    }
    return card;
}

void CardImage::fix_checksum(unsigned frame_address) {
    std::uint8_t* f = frame(frame_address);
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < 127; ++i) sum ^= f[i];
    f[127] = sum;
}

void CardImage::set_entry(unsigned block, std::uint8_t state, std::uint8_t link, std::uint8_t link_high,
                          const std::string& name) {
    std::uint8_t* f = directory(block);
    f[0] = state;
    f[8] = link;
    f[9] = link_high;
    // Clearing up to byte 126 removes a longer name set earlier; bytes 1 to 7 stay as they were.
    for (std::size_t i = 10; i < 127; ++i) f[i] = 0;
    for (std::size_t i = 0; i < name.size() && i < 117; ++i) f[10 + i] = static_cast<std::uint8_t>(name[i]);
    // Last, since the sum covers the state, link and name just written.
    fix_checksum(block);
}

void CardImage::set_title(unsigned block, const std::string& title) {
    std::uint8_t* f = frame(block * 64);
    for (std::size_t i = 4; i < 96; ++i) f[i] = 0;
    for (std::size_t i = 0; i < title.size() && i < 92; ++i) f[4 + i] = static_cast<std::uint8_t>(title[i]);
}

void CardImage::fill_block(unsigned block, std::uint8_t seed) {
    std::uint8_t* b = this->block(block);
    // The i >> 8 term keeps 256-byte stretches apart, as i * 7 alone repeats: with seed 17, byte 0
    // is 17 and byte 256 is 18.
    for (std::size_t i = 0; i < T_BLOCK; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
}

Bytes read_file(const std::string& path) {
    struct stat info {};
    // A directory or missing path reads as empty, so only file_exists can tell a missing file from
    // an empty one.
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

CardImage sample_card() {
    CardImage card = CardImage::formatted();
    for (unsigned b = 1; b <= 15; ++b) card.fill_block(b, static_cast<std::uint8_t>(b * 17));
    card.set_entry(1, 0x51, 0xFF, 0xFF, "BISLPS-00001A");
    card.set_title(1, "SAVE ONE");
    // A link holds the next block's number less one: 6 leads to block 7, whose 11 leads to block
    // 12, where 0xFF 0xFF ends the chain.
    card.set_entry(3, 0x51, 6, 0x00, "BISLPS-00002B");
    card.set_title(3, "\x82\x60\x82\x61 TWO");
    card.set_entry(7, 0x52, 11, 0x00, "BISLPS-00002B");
    card.set_entry(12, 0x53, 0xFF, 0xFF, "BISLPS-00002B");
    card.set_entry(9, 0x51, 1, 0x00, "BISLPS-00003C");
    card.set_title(9, "THREE");
    card.set_entry(2, 0x53, 0xFF, 0xFF, "BISLPS-00003C");
    return card;
}

std::vector<std::string> read_lines(const std::string& path) {
    const Bytes bytes = read_file(path);
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> file_names(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (d != nullptr) {
        const dirent* e = readdir(d);
        if (e == nullptr) break;
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    if (d != nullptr) closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Leaves out byte 127, so the result is the same before and after the checksum is stored there.
std::uint8_t frame_xor(const std::uint8_t* frame) {
    std::uint8_t x = 0;
    for (int i = 0; i < 127; ++i) x ^= frame[i];
    return x;
}

Bytes mcs_save(unsigned blocks, const std::string& name, const std::string& title) {
    Bytes f(T_FRAME + blocks * T_BLOCK, 0);
    f[0] = 0x51;
    const std::uint32_t size = blocks * static_cast<std::uint32_t>(T_BLOCK);
    // Low byte first: two blocks are 16384 = 0x4000, stored as 00 40 00 00.
    for (int i = 0; i < 4; ++i) f[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
    f[8] = blocks == 1 ? 0xFF : 0x01;
    f[9] = blocks == 1 ? 0xFF : 0x00;
    std::copy(name.begin(), name.end(), f.begin() + 10);
    f[127] = frame_xor(f.data());
    std::uint8_t* d = f.data() + T_FRAME;
    d[0] = 'S';
    d[1] = 'C';
    d[2] = 0x11;
    d[3] = static_cast<std::uint8_t>(blocks);
    std::copy(title.begin(), title.end(), d + 4);
    // Starts one frame in, which keeps the title frame intact.
    for (std::size_t i = T_FRAME; i < blocks * T_BLOCK; ++i) d[i] = static_cast<std::uint8_t>(i * 13 + blocks);
    return f;
}
