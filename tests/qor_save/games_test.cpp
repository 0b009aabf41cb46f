// qor-save's verbs for saves as people keep them, end to end: split into
// each SD-card adaptor's folders and join back (every save back, byte for
// byte; channel 2 where a game's saves do not fit; what does not fit on
// one card refused), diff's statuses and words, and icons decoded back by
// the picture libraries themselves, pixel by pixel against the palette.
#include <gtest/gtest.h>

#ifdef QOR_HAVE_PNG
#include <png.h>
#endif
#ifdef QOR_HAVE_GIF
#include <gif_lib.h>
#endif

#include "tests/support/card_builder.h"
#include "tests/support/program.h"

#ifndef QOR_SAVE_BINARY
#error "QOR_SAVE_BINARY must name the built qor-save"
#endif

namespace {

// Builds card images in memory, writes them to a fresh temporary directory, runs the built
// qor-save there as a child process and judges its exit status, its output and the files it
// leaves. put_save makes the input saves, and saves_by_name turns a card image into a map that
// ignores where on the card a save lies, so cards can be compared after their saves have moved.
// The icon tests decode the written picture with libpng or giflib and hold each pixel against
// colour_of and index_at, which read the same pixel straight from the card's bytes. No test relies
// on what another left behind.
RunResult save_tool(const std::string& dir, const std::vector<std::string>& args) {
    Program p;
    p.binary = QOR_SAVE_BINARY;
    p.dir = dir;
    p.args = args;
    return p.run("");
}

// A save of `blocks` blocks from block `first` on, with a title frame, a
// palette (entry 0 transparent) and `frames` icon frames of a pattern.
void put_save(CardImage* card, unsigned first, unsigned blocks, const std::string& name, unsigned frames = 1) {
    for (unsigned k = 0; k < blocks; ++k) {
        const unsigned b = first + k;
        const bool last = k + 1 == blocks;
        // A chain is marked 0x51 first, 0x52 in the middle, 0x53 last, and its link byte is the
        // next block's number less one, which is b itself. Three blocks from 4 on give 0x51 link
        // 4, 0x52 link 5, 0x53 link 0xFF. The first block is tested before the last, so a
        // one-block save is 0x51 with link 0xFF.
        card->set_entry(b,
                        k == 0 ? 0x51
                        : last ? 0x53
                               : 0x52,
                        last ? 0xFF : static_cast<std::uint8_t>(b), last ? 0xFF : 0x00, k == 0 ? name : "");
        // The fill depends on the block number, so the same save put at another block has other
        // content until a test copies the bytes over.
        card->fill_block(b, static_cast<std::uint8_t>(b * 7 + name.size()));
    }
    std::uint8_t* f = card->directory(first);
    const std::uint32_t size = blocks * static_cast<std::uint32_t>(T_BLOCK);
    // The size in bytes, low byte first: three blocks of 8192 are 0x6000, stored as 00 60 00 00.
    for (int i = 0; i < 4; ++i) f[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    // The size was written into the frame after set_entry, so its checksum has to be made again.
    card->fix_checksum(first);
    std::uint8_t* title = card->block(first);
    // The title goes over the start of the filled block, so it must follow fill_block; the icon
    // frames behind it keep the fill as their picture.
    title[0] = 'S';
    title[1] = 'C';
    title[2] = static_cast<std::uint8_t>(0x10 + frames);
    title[3] = static_cast<std::uint8_t>(blocks);
    // Only entry 0 is zero and all sixteen values differ, so a pixel drawn with the wrong index
    // shows as a wrong colour.
    const std::uint16_t palette[16] = {0,      0x001F, 0x03E0, 0x7C00, 0x7FFF, 0x0421, 0x1234, 0x2345,
                                       0x3456, 0x4567, 0x5678, 0x6789, 0x789A, 0x0F0F, 0x7000, 0x000F};
    for (int i = 0; i < 16; ++i) {
        title[96 + 2 * i] = static_cast<std::uint8_t>(palette[i]);
        title[97 + 2 * i] = static_cast<std::uint8_t>(palette[i] >> 8);
    }
}

// The colour of palette entry `index` of a save as 8-bit RGB, -1 for the
// transparent value 0.
long colour_of(const std::uint8_t* title, unsigned index) {
    // Red is in the low five bits, then green, then blue: 0x1234 is 20, 17, 4, which comes out as
    // 0xA58C21.
    const unsigned v = title[96 + 2 * index] | (title[97 + 2 * index] << 8);
    if (v == 0) return -1;
    // Repeats the top three bits below the five, so that 0 stays 0 and 31 becomes 255 rather than
    // 248.
    const auto w = [](unsigned five) { return static_cast<long>((five << 3) | (five >> 2)); };
    return (w(v & 31) << 16) | (w((v >> 5) & 31) << 8) | w((v >> 10) & 31);
}

// Real saves have more than one palette entry of colour 0: each is
// transparent, in the PNG and the GIF alike.
void second_transparent_entry(CardImage* card, unsigned first) {
    std::uint8_t* title = card->block(first);
    title[96 + 2 * 5] = 0;
    title[97 + 2 * 5] = 0;
}

// Two pixels share a byte, the left one in the low half, eight bytes to a row: x 5, y 2 is the
// high half of byte 18.
unsigned index_at(const std::uint8_t* icon_frame, unsigned x, unsigned y) {
    const std::uint8_t pair = icon_frame[y * 8 + x / 2];
    return x % 2 == 0 ? pair & 0x0F : pair >> 4;
}

// The saves' bytes of a card as a qor-save info --json line would not show
// them: every first block's name, data and block count, by name.
std::map<std::string, Bytes> saves_by_name(const Bytes& image) {
    std::map<std::string, Bytes> saves;
    // An image of any other size, such as an empty one, gives an empty map instead of being read
    // past its end.
    for (unsigned b = 1; b <= 15 && image.size() == T_CARD; ++b) {
        const std::uint8_t* f = image.data() + b * T_FRAME;
        if (f[0] != 0x51) continue;
        Bytes data;
        // Follows the links, adding one to get from link to block number, so the data is joined in
        // chain order even where the blocks are not neighbours. The chain has to end in 0xFF.
        for (unsigned c = b;;) {
            data.insert(data.end(), image.begin() + c * T_BLOCK, image.begin() + (c + 1) * T_BLOCK);
            const std::uint8_t link = image[c * T_FRAME + 8];
            if (link == 0xFF) break;
            c = link + 1U;
        }
        // The name is read up to its zero byte; of two saves with one name the later block's would
        // stay.
        saves[std::string(reinterpret_cast<const char*>(f + 10))] = data;
    }
    return saves;
}

TEST(GameCards, SplitIntoEachLayoutAndJoinBack) {
    CardImage card = CardImage::formatted();
    // Two games on one card: GAME1 and GAME2 belong in the SCUS-94423 folder, OTHER in SLES-01234,
    // hence the counts of 2 and 1 below.
    put_save(&card, 1, 2, "BASCUS-94423GAME1");
    put_save(&card, 3, 1, "BESLES-01234OTHER");
    put_save(&card, 4, 3, "BASCUS-94423GAME2");
    for (const char* layout : {"memcardpro", "sd2psx"}) {
        const std::string dir = make_temp_dir();
        write_file(dir + "/card.mcr", card.bytes);
        const RunResult split = save_tool(dir, {"split", "card.mcr", "sd", "--layout", layout});
        ASSERT_EQ(split.status, 0) << split.err;
        const std::string top = std::string("sd/MemoryCards/") + (layout[0] == 's' ? "PS1/" : "");
        const Bytes scus = read_file(dir + "/" + top + "SCUS-94423/SCUS-94423-1.mcd");
        const Bytes sles = read_file(dir + "/" + top + "SLES-01234/SLES-01234-1.mcd");
        ASSERT_EQ(scus.size(), T_CARD) << layout;
        ASSERT_EQ(sles.size(), T_CARD) << layout;
        EXPECT_EQ(saves_by_name(scus).size(), 2U);
        EXPECT_EQ(saves_by_name(sles).size(), 1U);
        // Split again onto the same folders: every save is there already.
        const RunResult again = save_tool(dir, {"split", "card.mcr", "sd", "--layout", layout});
        // Repeating the split must succeed, report nothing and leave the card file the same byte
        // for byte.
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(again.out, "") << "no card changed";
        EXPECT_EQ(read_file(dir + "/" + top + "SCUS-94423/SCUS-94423-1.mcd"), scus);
        const RunResult join = save_tool(
            dir, {"join", top + "SCUS-94423/SCUS-94423-1.mcd", top + "SLES-01234/SLES-01234-1.mcd", "-o", "back.mcr"});
        ASSERT_EQ(join.status, 0) << join.err;
        // Compared by name and data, since the joined card may hold the saves at other blocks than
        // the first one did.
        EXPECT_EQ(saves_by_name(read_file(dir + "/back.mcr")), saves_by_name(card.bytes)) << layout;
        EXPECT_EQ(save_tool(dir, {"diff", "card.mcr", "back.mcr"}).status, 0) << layout;
    }
}

// Onto a device's folders that hold cards already: a save goes on the
// game's first channel with room, else on the next; a save of a name a
// channel holds with other contents goes on the next channel, said, and
// replaces it only with --force. Join refuses saves that do not fit on one
// card, naming them.
TEST(GameCards, SplitOntoCardsADeviceHoldsAndJoinSaysWhatDoesNotFit) {
    const std::string dir = make_temp_dir();
    CardImage held = CardImage::formatted();
    put_save(&held, 1, 10, "BASCUS-94423BIG");
    put_save(&held, 11, 1, "BASCUS-94423SAME");
    ASSERT_EQ(std::system(("mkdir -p " + dir + "/MemoryCards/SCUS-94423").c_str()), 0);
    const std::string channel1 = dir + "/MemoryCards/SCUS-94423/SCUS-94423-1.mcd";
    write_file(channel1, held.bytes);
    CardImage card = CardImage::formatted();
    put_save(&card, 1, 6, "BASCUS-94423MORE");
    put_save(&card, 7, 1, "BASCUS-94423SAME");
    card.block(7)[500] ^= 1;  // another save of that name
    write_file(dir + "/card.mcr", card.bytes);
    const RunResult beside = save_tool(dir, {"split", "card.mcr", ".", "--layout", "memcardpro"});
    EXPECT_EQ(beside.status, 0) << beside.err;
    EXPECT_NE(beside.err.find("BASCUS-94423SAME: SCUS-94423-1 holds another save of that name: put on SCUS-94423-2"),
              std::string::npos)
        << beside.err;
    EXPECT_EQ(read_file(channel1), held.bytes) << "the channel's own save kept";
    const auto two = saves_by_name(read_file(dir + "/MemoryCards/SCUS-94423/SCUS-94423-2.mcd"));
    EXPECT_EQ(two.count("BASCUS-94423SAME"), 1U);
    EXPECT_EQ(two.count("BASCUS-94423MORE"), 1U);
    // With --force, onto the device as it was: replaced where it was.
    std::system(("rm -rf " + dir + "/MemoryCards/SCUS-94423/SCUS-94423-2.mcd").c_str());
    write_file(channel1, held.bytes);
    ASSERT_EQ(save_tool(dir, {"split", "--force", "card.mcr", ".", "--layout", "memcardpro"}).status, 0);
    const auto one = saves_by_name(read_file(channel1));
    EXPECT_EQ(one.count("BASCUS-94423BIG"), 1U);
    ASSERT_EQ(one.count("BASCUS-94423SAME"), 1U);
    EXPECT_EQ(one.at("BASCUS-94423SAME"), saves_by_name(card.bytes).at("BASCUS-94423SAME")) << "replaced";
    EXPECT_EQ(saves_by_name(read_file(dir + "/MemoryCards/SCUS-94423/SCUS-94423-2.mcd")).count("BASCUS-94423MORE"), 1U)
        << "six blocks do not fit beside ten and one";
    // Two saves of one name on the card split, even with --force: the
    // second never replaces the first, it goes on the next channel.
    const std::string twice_dir = make_temp_dir();
    CardImage twice = CardImage::formatted();
    put_save(&twice, 1, 2, "BASCUS-94423TWICE");
    put_save(&twice, 3, 1, "BASCUS-94423TWICE");
    write_file(twice_dir + "/card.mcr", twice.bytes);
    const RunResult both = save_tool(twice_dir, {"split", "--force", "card.mcr", ".", "--layout", "memcardpro"});
    EXPECT_EQ(both.status, 0) << both.err;
    EXPECT_NE(both.err.find("BASCUS-94423TWICE: SCUS-94423-1 holds another save of that name from the same files: "
                            "put on SCUS-94423-2\n"),
              std::string::npos)
        << both.err;
    for (const char* channel : {"1", "2"}) {
        const auto held_there =
            saves_by_name(read_file(twice_dir + "/MemoryCards/SCUS-94423/SCUS-94423-" + channel + ".mcd"));
        EXPECT_EQ(held_there.count("BASCUS-94423TWICE"), 1U) << channel;
    }

    CardImage full = CardImage::formatted();
    put_save(&full, 1, 10, "BESLES-01234TEN");
    write_file(dir + "/full.mcr", full.bytes);
    const RunResult join = save_tool(dir, {"join", "card.mcr", "full.mcr", "-o", "one.mcr"});
    EXPECT_EQ(join.status, 4);
    EXPECT_NE(join.err.find("left over: BESLES-01234TEN (10 blocks, from full.mcr)"), std::string::npos) << join.err;
    EXPECT_FALSE(file_exists(dir + "/one.mcr"));
}

TEST(GameCards, DiffSaysWhatDiffersAndExitsAsDiffDoes) {
    CardImage a = CardImage::formatted();
    put_save(&a, 1, 1, "BASLUS-00001SAME");
    put_save(&a, 2, 1, "BASLUS-00002GONE");
    put_save(&a, 3, 2, "BASLUS-00003EDIT");
    CardImage b = CardImage::formatted();
    put_save(&b, 5, 1, "BASLUS-00001SAME");  // elsewhere on the card: still the same
    b.block(5)[0] = a.block(1)[0];
    b.bytes = [&] {
        Bytes moved = b.bytes;
        std::copy(a.block(1), a.block(1) + T_BLOCK, moved.begin() + 5 * T_BLOCK);
        return moved;
    }();
    put_save(&b, 6, 2, "BASLUS-00003EDIT");
    std::copy(a.block(3), a.block(3) + 2 * T_BLOCK, b.block(6));
    b.block(7)[100] ^= 1;
    put_save(&b, 8, 1, "BASLUS-00004NEW");
    a.set_title(2, "Gone");
    a.set_title(3, "Edit");
    b.set_title(6, "Edit");
    b.set_title(8, "New");
    const std::string dir = make_temp_dir();
    write_file(dir + "/a.mcr", a.bytes);
    write_file(dir + "/b.mcr", b.bytes);
    const RunResult text = save_tool(dir, {"diff", "a.mcr", "b.mcr"});
    EXPECT_EQ(text.status, 1) << text.err;
    EXPECT_EQ(text.out,
              "- BASLUS-00002GONE  Gone  (1 block)\n~ BASLUS-00003EDIT  Edit  (2 blocks, other data)\n"
              "+ BASLUS-00004NEW  New  (1 block)\n1 the same, 1 added, 1 removed, 1 changed\n");
    const RunResult json = save_tool(dir, {"diff", "--json", "a.mcr", "b.mcr"});
    EXPECT_EQ(json.out.rfind("{\"same\":1,\"added\":[{\"name\":\"BASLUS-00004NEW\"", 0), 0U) << json.out;
    EXPECT_NE(json.out.find("\"differs\":\"data\""), std::string::npos) << json.out;
    // A directory byte alone: said as such, not as other data.
    CardImage c = a;
    c.directory(1)[0x40] ^= 0x11;
    c.fix_checksum(1);
    write_file(dir + "/c.mcr", c.bytes);
    const RunResult dir_only = save_tool(dir, {"diff", "a.mcr", "c.mcr"});
    EXPECT_NE(dir_only.out.find("(1 block, the same data, another directory frame)"), std::string::npos)
        << dir_only.out;
    EXPECT_NE(save_tool(dir, {"diff", "--json", "a.mcr", "c.mcr"}).out.find("\"differs\":\"directory\""),
              std::string::npos);
    EXPECT_EQ(save_tool(dir, {"diff", "a.mcr", "a.mcr"}).status, 0);
    EXPECT_EQ(save_tool(dir, {"diff", "a.mcr"}).status, 2);
    EXPECT_EQ(save_tool(dir, {"diff", "a.mcr", "missing.mcr"}).status, 3);
}

#ifdef QOR_HAVE_PNG
TEST(Icons, APngIsTheFirstIconFramePixelByPixel) {
    CardImage card = CardImage::formatted();
    put_save(&card, 1, 1, "BASLUS-00001ICON");
    second_transparent_entry(&card, 1);
    const std::string dir = make_temp_dir();
    write_file(dir + "/card.mcr", card.bytes);
    ASSERT_EQ(save_tool(dir, {"icon", "card.mcr", "--save", "1", "-o", "icon.png", "--scale", "3"}).status, 0);
    const Bytes file = read_file(dir + "/icon.png");
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size()));
    image.format = PNG_FORMAT_RGBA;
    ASSERT_EQ(image.width, 48U);
    std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr));
    const std::uint8_t* title = card.block(1);
    for (unsigned y = 0; y < 48; ++y) {
        for (unsigned x = 0; x < 48; ++x) {
            const long want = colour_of(title, index_at(title + T_FRAME, x / 3, y / 3));
            const std::uint8_t* p = &rgba[(y * 48 + x) * 4];
            if (want < 0) {
                ASSERT_EQ(p[3], 0) << x << "," << y;
            } else {
                ASSERT_EQ(p[3], 0xFF) << x << "," << y;
                ASSERT_EQ((long{p[0]} << 16) | (long{p[1]} << 8) | p[2], want) << x << "," << y;
            }
        }
    }
}
#endif

#ifdef QOR_HAVE_GIF
struct Reading {
    const Bytes* bytes;
    std::size_t at;
};
int read_gif(GifFileType* gif, GifByteType* into, int length) {
    auto* r = static_cast<Reading*>(gif->UserData);
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(length), r->bytes->size() - r->at);
    std::copy_n(r->bytes->data() + r->at, n, into);
    r->at += n;
    return static_cast<int>(n);
}

TEST(Icons, AGifAnimatesEveryIconFrameAtTheConsolesPace) {
    CardImage card = CardImage::formatted();
    put_save(&card, 1, 1, "BASLUS-00001ICON", 3);
    second_transparent_entry(&card, 1);
    const std::string dir = make_temp_dir();
    write_file(dir + "/card.mcr", card.bytes);
    ASSERT_EQ(save_tool(dir, {"icon", "card.mcr", "--save", "1", "-o", "icon.gif"}).status, 0);
    const Bytes file = read_file(dir + "/icon.gif");
    Reading reading{&file, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&reading, read_gif, &error);
    ASSERT_NE(gif, nullptr);
    ASSERT_EQ(DGifSlurp(gif), GIF_OK);
    ASSERT_EQ(gif->ImageCount, 3);
    const std::uint8_t* title = card.block(1);
    for (int f = 0; f < 3; ++f) {
        GraphicsControlBlock control{};
        ASSERT_EQ(DGifSavedExtensionToGCB(gif, f, &control), GIF_OK);
        EXPECT_EQ(control.DelayTime, 16);
        const SavedImage& image = gif->SavedImages[f];
        const ColorMapObject* map = image.ImageDesc.ColorMap != nullptr ? image.ImageDesc.ColorMap : gif->SColorMap;
        for (unsigned y = 0; y < 16; ++y) {
            for (unsigned x = 0; x < 16; ++x) {
                const int index = image.RasterBits[y * 16 + x];
                const long want = colour_of(title, index_at(title + (1 + f) * T_FRAME, x, y));
                if (want < 0) {
                    ASSERT_EQ(index, control.TransparentColor) << f << ": " << x << "," << y;
                } else {
                    const GifColorType c = map->Colors[index];
                    ASSERT_EQ((long{c.Red} << 16) | (long{c.Green} << 8) | c.Blue, want) << f << ": " << x << "," << y;
                }
            }
        }
    }
    DGifCloseFile(gif, &error);
}
#endif

}  // namespace
