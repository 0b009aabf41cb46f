// qor-save end to end: round trips between every pair of save formats and
// of card formats, the whole way onto a card and back through qor, the
// refusals, and what info shows (text, JSON, and icons at a terminal).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <thread>

#include "host/terminal.h"
#include "tests/support/card_run.h"

#ifndef QOR_SAVE_BINARY
#error "QOR_SAVE_BINARY must name the built qor-save"
#endif

namespace {

const std::string NAME20 = "BISLPS-01234ABCDEFGH";     // 20 characters, the most a name may have
const std::string TITLE = "\x83\x65\x83\x58\x83\x67";  // "テスト" in Shift-JIS

RunResult save_tool(const std::string& dir, const std::vector<std::string>& args) {
    Program p;
    p.binary = QOR_SAVE_BINARY;
    p.dir = dir;
    p.args = args;
    return p.run("");
}

std::uint8_t xor127(const std::uint8_t* f) { return frame_xor(f); }

Bytes mcs_file(unsigned blocks, const std::string& name = NAME20) { return mcs_save(blocks, name, TITLE); }

// The file name that asks for each save format.
std::string file_for(const std::string& format, const std::string& name = NAME20) {
    if (format == "soft") return "MC_ONE.DAT";
    if (format == "mcs") return "save.mcs";
    if (format == "psx") return "save.psx";
    return name;  // the raw save
}

TEST(QorSave, SavesRoundTripBetweenEveryPairOfFormats) {
    const char* formats[] = {"soft", "mcs", "psx", "save"};
    for (unsigned blocks : {1U, 2U, 15U}) {
        const std::string base = make_temp_dir();
        write_file(base + "/base.mcs", mcs_file(blocks));
        for (const char* a : formats) {
            const std::string dir_a = make_temp_dir();
            ASSERT_EQ(save_tool(dir_a, {"convert", base + "/base.mcs", file_for(a)}).status, 0) << a;
            const Bytes first = read_file(dir_a + "/" + file_for(a));
            for (const char* b : formats) {
                const std::string dir_b = make_temp_dir();
                const std::string what = std::string(a) + " -> " + b + " -> " + a + ", " + std::to_string(blocks);
                ASSERT_EQ(save_tool(dir_b, {"convert", dir_a + "/" + file_for(a), file_for(b)}).status, 0) << what;
                const std::string dir_c = make_temp_dir();
                ASSERT_EQ(save_tool(dir_c, {"convert", dir_b + "/" + file_for(b), file_for(a)}).status, 0) << what;
                EXPECT_TRUE(read_file(dir_c + "/" + file_for(a)) == first) << what;
            }
        }
        // Back to MCS from each: the very same save.
        for (const char* a : formats) {
            const std::string dir = make_temp_dir();
            ASSERT_EQ(save_tool(dir, {"convert", base + "/base.mcs", file_for(a)}).status, 0);
            ASSERT_EQ(save_tool(dir, {"convert", file_for(a), "again.mcs"}).status, 0);
            EXPECT_TRUE(read_file(dir + "/again.mcs") == mcs_file(blocks)) << a << ", " << blocks;
        }
    }
}

// The soft file qor-save writes is the one command 1 writes for the same
// save, byte for byte (links cleared, the card's checksums kept), and each
// program reads the other's without a fault.
TEST(QorSave, TheSoftFileItWritesIsTheOneReadOneSoftWrites) {
    Program qor;
    qor.dir = make_temp_dir();
    CardImage card = CardImage::formatted();
    const Bytes save = mcs_file(3);
    card.set_entry(4, 0x51, 8, 0x00, NAME20);  // 4 -> 9 -> 2
    card.set_entry(9, 0x52, 1, 0xFF, NAME20);
    card.set_entry(2, 0x53, 0xFF, 0xFF, NAME20);
    card.frame(4)[4] = 0x00;
    card.frame(4)[5] = 0x60;  // the size field: three blocks
    card.frame(4)[127] = xor127(card.frame(4));
    for (unsigned k = 0; k < 3; ++k) {
        std::copy(save.begin() + static_cast<long>(T_FRAME + k * T_BLOCK),
                  save.begin() + static_cast<long>(T_FRAME + (k + 1) * T_BLOCK),
                  card.block(k == 0   ? 4
                             : k == 1 ? 9
                                      : 2));
    }
    write_file(qor.path("card.mcr"), card.bytes);
    ASSERT_EQ(qor.run(dialogue("1\n4\n\n")).status, 0);
    const Bytes by_qor = read_file(qor.path("MC_ONE.DAT"));
    ASSERT_EQ(save_tool(qor.dir, {"convert", "--save", "4", "card.mcr", "mine.dat"}).status, 0);
    EXPECT_TRUE(read_file(qor.path("mine.dat")) == by_qor);
    ASSERT_EQ(by_qor.size(), 3 * T_RECORD);
    EXPECT_NE(by_qor[127], xor127(by_qor.data())) << "the first record keeps the card's checksum";
    const RunResult info = save_tool(qor.dir, {"info", "MC_ONE.DAT"});
    EXPECT_EQ(info.status, 0) << info.out;
    EXPECT_EQ(info.out.find("fault"), std::string::npos) << info.out;
    ASSERT_EQ(save_tool(qor.dir, {"convert", "MC_ONE.DAT", "again.dat"}).status, 0);
    EXPECT_TRUE(read_file(qor.path("again.dat")) == by_qor);
    // From a save of another format: what command 1 would write had the
    // save lain on a card.
    write_file(qor.path("in.mcs"), mcs_file(3));
    ASSERT_EQ(save_tool(qor.dir, {"convert", "in.mcs", "from.dat"}).status, 0);
    const Bytes soft = read_file(qor.path("from.dat"));
    ASSERT_EQ(soft.size(), 3 * T_RECORD);
    for (std::size_t k = 0; k < 3; ++k) {
        const std::uint8_t* f = soft.data() + k * T_RECORD;
        EXPECT_EQ(f[0], k == 0 ? 0x51 : k == 1 ? 0x52 : 0x53) << k;
        EXPECT_EQ(f[8], k == 2 ? 0xFF : 0x00) << k;
        EXPECT_EQ(f[9], k == 2 ? 0xFF : 0x00) << k;
    }
}

// A save off the net onto a simulated card with command 2, back with
// command 1 and into MCS again: the same save, byte for byte.
TEST(QorSave, TheWholeWayOntoACardAndBack) {
    Program qor;
    qor.dir = make_temp_dir();
    write_file(qor.path("card.mcr"), CardImage::formatted().bytes);
    write_file(qor.path("in.mcs"), mcs_file(2));
    ASSERT_EQ(save_tool(qor.dir, {"convert", "in.mcs", "MC_ONE.DAT"}).status, 0);
    ASSERT_EQ(qor.run(dialogue("2\n\n")).status, 0);
    const RunResult listed = qor.run(dialogue("9\n"));
    EXPECT_NE(listed.out.find("01:Top-002:" + NAME20 + "/" + TITLE + "\n02:   -End:\n"), std::string::npos)
        << listed.out;
    std::remove(qor.path("MC_ONE.DAT").c_str());
    ASSERT_EQ(qor.run(dialogue("1\n1\n\n")).status, 0);
    ASSERT_EQ(save_tool(qor.dir, {"convert", "MC_ONE.DAT", "out.mcs"}).status, 0);
    EXPECT_TRUE(read_file(qor.path("out.mcs")) == mcs_file(2));
    // And the card image, as qor keeps it, gives the save by block or name.
    ASSERT_EQ(save_tool(qor.dir, {"convert", "--save", "1", "card.mcr", "by-block.mcs"}).status, 0);
    ASSERT_EQ(save_tool(qor.dir, {"convert", "card.mcr", "by-name.mcs", "--save", NAME20}).status, 0);
    EXPECT_TRUE(read_file(qor.path("by-block.mcs")) == mcs_file(2));
    EXPECT_TRUE(read_file(qor.path("by-name.mcs")) == mcs_file(2));
}

CardImage card_with_saves() {
    CardImage card = CardImage::formatted();
    const Bytes save = mcs_file(2);
    card.set_entry(2, 0x51, 2, 0x00, NAME20);
    card.set_entry(3, 0x53, 0xFF, 0xFF, NAME20);
    std::copy(save.begin() + T_FRAME, save.end(), card.block(2));
    card.set_entry(5, 0x51, 0xFF, 0xFF, "BESLES-00000ONE");
    card.set_title(5, "ONE");
    card.block(5)[0] = 'S';
    card.block(5)[1] = 'C';
    return card;
}

TEST(QorSave, CardsRoundTripAndDexDriveVariantsReadAsTheSameCard) {
    const std::string dir = make_temp_dir();
    const CardImage card = card_with_saves();
    write_file(dir + "/card.mcr", card.bytes);
    for (const char* other : {"card.gme", "card.mem", "card.vgs"}) {
        ASSERT_EQ(save_tool(dir, {"convert", "card.mcr", other, "--force"}).status, 0) << other;
        ASSERT_EQ(save_tool(dir, {"convert", "--force", other, "back.mcr"}).status, 0) << other;
        EXPECT_TRUE(read_file(dir + "/back.mcr") == card.bytes) << other;
    }
    const Bytes gme = read_file(dir + "/card.gme");
    ASSERT_EQ(gme.size(), 3904 + T_CARD);
    // The header zeroed, and the file cut short to its first six blocks.
    Bytes zeroed = gme;
    std::fill(zeroed.begin(), zeroed.begin() + 3904, 0);
    write_file(dir + "/zeroed.gme", zeroed);
    ASSERT_EQ(save_tool(dir, {"convert", "zeroed.gme", "zeroed.mcr"}).status, 0);
    EXPECT_TRUE(read_file(dir + "/zeroed.mcr") == card.bytes);
    write_file(dir + "/short.gme", Bytes(gme.begin(), gme.begin() + 3904 + 6 * T_BLOCK));
    ASSERT_EQ(save_tool(dir, {"convert", "short.gme", "short.mcr"}).status, 0);
    EXPECT_TRUE(read_file(dir + "/short.mcr") == card.bytes) << "the missing blocks read as unused";
    // A deleted save's entry for the first block past the cut: that block
    // is missing, so its directory frame reads as unused too.
    CardImage deleted = card;
    deleted.set_entry(6, 0xA1, 0xFF, 0xFF, "BESLES-00000GONE");
    deleted.fill_block(6, 0x61);
    write_file(dir + "/deleted.mcr", deleted.bytes);
    ASSERT_EQ(save_tool(dir, {"convert", "--force", "deleted.mcr", "deleted.gme"}).status, 0);
    const Bytes whole = read_file(dir + "/deleted.gme");
    write_file(dir + "/deleted.gme", Bytes(whole.begin(), whole.begin() + 3904 + 6 * T_BLOCK));
    ASSERT_EQ(save_tool(dir, {"convert", "--force", "deleted.gme", "short.mcr"}).status, 0);
    EXPECT_TRUE(read_file(dir + "/short.mcr") == card.bytes) << "frame 6 is a free directory frame";

    // A PSP card: its header's signature bytes (all of 4 to 127 here) are
    // not the card's.
    Bytes vmp(128);
    vmp[1] = 'P';
    vmp[2] = 'M';
    vmp[3] = 'V';
    for (std::size_t i = 4; i < vmp.size(); ++i) vmp[i] = static_cast<std::uint8_t>(i * 7 + 1);
    vmp.insert(vmp.end(), card.bytes.begin(), card.bytes.end());
    write_file(dir + "/card.vmp", vmp);
    ASSERT_EQ(save_tool(dir, {"convert", "--force", "card.vmp", "back.mcr"}).status, 0);
    EXPECT_TRUE(read_file(dir + "/back.mcr") == card.bytes) << "vmp";
}

TEST(QorSave, RefusalsSayWhyAndWriteNothing) {
    const std::string dir = make_temp_dir();
    const CardImage card = card_with_saves();
    write_file(dir + "/card.mcr", card.bytes);
    CardImage broken = card;
    broken.set_entry(2, 0x51, 30, 0x00, NAME20);  // a link past the card's blocks
    write_file(dir + "/broken.mcr", broken.bytes);
    write_file(dir + "/long.mcs", mcs_file(1, NAME20 + "X"));
    write_file(dir + "/one.mcs", mcs_file(1));
    write_file(dir + "/exists.mcs", Bytes(5, 0x33));
    write_file(dir + "/noise.bin", Bytes(1000, 0x42));
    const Bytes gme_bytes = [&] {
        save_tool(dir, {"convert", "card.mcr", "full.gme"});
        return read_file(dir + "/full.gme");
    }();
    write_file(dir + "/cut.gme", Bytes(gme_bytes.begin(), gme_bytes.begin() + 3904 + 2 * T_BLOCK + 100));
    write_file(dir + "/two.gme", Bytes(gme_bytes.begin(), gme_bytes.begin() + 3904 + 3 * T_BLOCK));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"convert", "one.mcs", "exists.mcs"}, 1, "qor-save: exists.mcs: exists (--force replaces it)\n"},
        {{"convert", "long.mcs", "out.psx"}, 4, "qor-save: long.mcs: the save's name is longer than 20 characters\n"},
        {{"convert", "--save", "2", "broken.mcr", "out.mcs"},
         4,
         "qor-save: broken.mcr: broken chain of blocks after block 2: a link that leaves the card's data blocks\n"},
        {{"convert", "--save", "7", "card.mcr", "out.mcs"},
         2,
         "qor-save: usage: --save 7: block 7 is not in use (see qor-save --help)\n"},
        {{"convert", "--save", "3", "card.mcr", "out.mcs"},
         2,
         "qor-save: usage: --save 3: block 3 is not a save's first block (see qor-save --help)\n"},
        {{"convert", "--save", "0", "card.mcr", "out.mcs"},
         2,
         "qor-save: usage: --save 0: the blocks are 1 to 15 (see qor-save --help)\n"},
        {{"convert", "--save", "16", "card.mcr", "out.mcs"},
         2,
         "qor-save: usage: --save 16: the blocks are 1 to 15 (see qor-save --help)\n"},
        {{"convert", "--save", "NOSUCH", "card.mcr", "out.mcs"},
         2,
         "qor-save: usage: --save NOSUCH: no save on card.mcr is named so (see qor-save --help)\n"},
        {{"convert", "card.mcr", "out.mcs", "--save"},
         2,
         "qor-save: usage: --save needs a first block (1 to 15) or a save's name (see qor-save --help)\n"},
        {{"convert", "cut.gme", "out.mcr"},
         4,
         "qor-save: cut.gme: a DexDrive card cut short: its directory lists block 2, the file ends after "
         "block 1\n"},
        {{"convert", "--save", "5", "two.gme", "out.mcs"},
         4,
         "qor-save: two.gme: a DexDrive card cut short: its directory lists block 3, the file ends after "
         "block 2\n"},
        {{"convert", "noise.bin", "out.mcs"}, 3, "qor-save: noise.bin: not a save or card of a known format\n"},
        {{"convert", "missing.mcs", "out.psx"}, 3, "qor-save: missing.mcs: No such file or directory\n"},
        {{"convert", "card.mcr", "out.mcs"},
         2,
         "qor-save: usage: a card converts into a save only with --save N|NAME (see qor-save --help)\n"},
        {{"convert", "one.mcs", "out.gme"},
         2,
         "qor-save: usage: a single save converts into a single save, not a card (DexDrive card) (see qor-save "
         "--help)\n"},
        {{"convert", "card.mcr", "out.vmp"},
         2,
         "qor-save: usage: vmp is read only: its header carries a signature the PSP checks (see qor-save --help)\n"},
        {{"convert", "one.mcs", "out.psv"},
         2,
         "qor-save: usage: psv is read only: writing one needs the PS3's signature key (see qor-save --help)\n"},
        {{"convert", "card.mcr", "out.xyz"},
         2,
         "qor-save: usage: cannot tell a format from the name out.xyz; use --to (see qor-save --help)\n"},
        {{"convert", "--to", "vmp", "card.mcr", "out.x"},
         2,
         "qor-save: usage: vmp is read only: its header carries a signature the PSP checks (see qor-save --help)\n"},
        {{"convert", "one.mcs", "WRONGNAME"},
         2,
         "qor-save: usage: a raw save's file name is its save's name: " + NAME20 + " (see qor-save --help)\n"},
        {{"convert", "one.mcs"}, 2, "qor-save: usage: convert takes IN and OUT (see qor-save --help)\n"},
        {{"convert", "--bogus", "one.mcs", "out.mcs"},
         2,
         "qor-save: usage: unknown option '--bogus' (see qor-save --help)\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = save_tool(dir, c.args);
        std::string what;
        for (const std::string& a : c.args) what += a + " ";
        EXPECT_EQ(r.status, c.status) << what;
        EXPECT_EQ(r.err, c.err) << what;
        EXPECT_EQ(r.out, "") << what;
        for (const char* out :
             {"out.mcs", "out.psx", "out.mcr", "out.gme", "out.vmp", "out.psv", "out.x", "out.xyz", "WRONGNAME"})
            EXPECT_FALSE(file_exists(dir + "/" + out)) << what << ": " << out;
    }
    EXPECT_EQ(read_file(dir + "/exists.mcs"), Bytes(5, 0x33));
    // "--" ends the options: a file whose name starts with a dash.
    write_file(dir + "/-odd.mcs", mcs_file(1));
    EXPECT_EQ(save_tool(dir, {"convert", "--", "-odd.mcs", "odd.psx"}).status, 0);
    EXPECT_EQ(save_tool(dir, {"--help"}).out.substr(0, 24), "Usage: qor-save convert ");
    EXPECT_EQ(save_tool(dir, {"--version"}).out, "qor-save (QOR 1.02)\n");
}

#ifdef QOR_SAVE_SHIM_BINARY
// A signal while the finished output is put in place (the test build
// sends it at the sync before the rename, its temporary file named): the
// run ends with 128 + the signal, the old target as it was and nothing
// else beside it.
TEST(QorSave, AnInterruptedConvertLeavesTheOldFileAndNoTemporary) {
    const std::string dir = make_temp_dir();
    write_file(dir + "/card.mcr", card_with_saves().bytes);
    write_file(dir + "/base.mcs", mcs_file(2));
    const Bytes old(7, 0x33);
    write_file(dir + "/out.gme", old);
    write_file(dir + "/out.psx", old);
    for (const char* target : {"out.gme", "out.psx"}) {
        for (const int sig : interrupt_signals()) {
            Program p;
            p.binary = QOR_SAVE_SHIM_BINARY;
            p.dir = dir;
            p.args = {"convert", "--force", std::string(target) == "out.gme" ? "card.mcr" : "base.mcs", target};
            p.env["QOR_SHIM_NO_TMPFILE"] = "1";
            p.env["QOR_SHIM_SIGNAL_AT_FSYNC"] = std::to_string(sig);
            const RunResult r = p.run("");
            EXPECT_EQ(r.status, 128 + sig) << target;
            EXPECT_FALSE(r.killed) << target << ": the run ends itself";
            EXPECT_EQ(read_file(dir + "/" + target), old) << target;
            EXPECT_EQ(file_names(dir), (std::vector<std::string>{"base.mcs", "card.mcr", "out.gme", "out.psx"}))
                << target << ": no temporary file";
        }
    }
}
#endif

// A card image that a qor run holds is not replaced under it.
TEST(QorSave, ACardImageInUseByARunIsNotReplaced) {
    SKIP_UNLESS_POSIX_HOST("the card lock is flock's");
    const std::string dir = make_temp_dir();
    const Bytes card = CardImage::formatted().bytes;
    write_file(dir + "/card.mcr", card);
    write_file(dir + "/other.mcr", card_with_saves().bytes);
    // A run waiting at its first prompt holds the image's lock.
    const std::string fifo = dir + "/answers";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string start = "cd " + dir + " && (" + QOR_BINARY + " < answers > /dev/null 2>&1 &)";
    ASSERT_EQ(std::system(start.c_str()), 0);
    FILE* answers = std::fopen(fifo.c_str(), "w");
    ASSERT_NE(answers, nullptr);
    const auto locked = [&] {
        const int fd = open((dir + "/card.mcr").c_str(), O_RDONLY);
        const bool taken = flock(fd, LOCK_EX | LOCK_NB) != 0;
        close(fd);
        return taken;
    };
    for (int i = 0; i < 500 && !locked(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const RunResult held = save_tool(dir, {"convert", "--force", "other.mcr", "card.mcr"});
    // Nor is it read while the run may write it: refused, or waited for.
    const RunResult read = save_tool(dir, {"info", "card.mcr"});
    const RunResult as_input = save_tool(dir, {"convert", "card.mcr", "copy.gme"});
    std::thread ending([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::fputs("0\n1\n0\n0\n", answers);  // Exit
        std::fclose(answers);
    });
    const RunResult waited = save_tool(dir, {"info", "--wait-lock", "card.mcr"});
    ending.join();
    EXPECT_EQ(read.status, 64) << read.err;
    EXPECT_EQ(read.err,
              "qor-save: card.mcr: in use by a qor run that may write it (the card image is locked); --wait-lock "
              "waits for it\n");
    EXPECT_EQ(as_input.status, 64);
    EXPECT_FALSE(file_exists(dir + "/copy.gme"));
    EXPECT_EQ(waited.status, 0) << waited.err;
    EXPECT_EQ(waited.out.rfind("card.mcr: raw card", 0), 0U) << waited.out;
    EXPECT_EQ(held.status, 1);
    EXPECT_EQ(held.err, "qor-save: card.mcr: in use by a qor run (the card image is locked)\n");
    EXPECT_EQ(read_file(dir + "/card.mcr"), card);
    for (int i = 0; i < 100; ++i) {
        if (save_tool(dir, {"convert", "--force", "other.mcr", "card.mcr"}).status == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(read_file(dir + "/card.mcr"), card_with_saves().bytes) << "replaced once the run has ended";
}

TEST(QorSave, InfoAsTextAndAsJson) {
    const std::string dir = make_temp_dir();
    write_file(dir + "/card.mcr", card_with_saves().bytes);
    write_file(dir + "/one.mcs", mcs_file(1));
    const RunResult text = save_tool(dir, {"info", "card.mcr", "one.mcs"});
    EXPECT_EQ(text.status, 0);
    // Through a pipe, the tool's own output: titles as UTF-8.
    const std::string title = text_as_utf8(reinterpret_cast<const std::uint8_t*>(TITLE.data()), TITLE.size());
    EXPECT_EQ(text.out,
              "card.mcr: raw card\n"
              "  block 2: " +
                  NAME20 + "\n  Japan, SLPS-01234, 2 blocks\n  " + title +
                  "\n"
                  "  block 5: BESLES-00000ONE\n  Europe, SLES-00000, 1 block\n  ONE\n"
                  "one.mcs: MCS save\n  " +
                  NAME20 + "\n  Japan, SLPS-01234, 1 block\n  " + title + "\n");

    SKIP_UNLESS_POSIX_HOST("titles in UTF-8 need the terminal layer's conversion table");
    CardImage faulty = card_with_saves();
    faulty.directory(5)[127] ^= 1;
    write_file(dir + "/faulty.mcr", faulty.bytes);
    const RunResult json = save_tool(dir, {"info", "--json", "card.mcr", "faulty.mcr", "one.mcs"});
    EXPECT_EQ(json.status, 4) << "a fault listed";
    const std::vector<std::string> lines = [&] {
        std::vector<std::string> l;
        std::size_t at = 0;
        for (std::size_t nl; (nl = json.out.find('\n', at)) != std::string::npos; at = nl + 1)
            l.push_back(json.out.substr(at, nl - at));
        return l;
    }();
    ASSERT_EQ(lines.size(), 3U) << json.out;
    EXPECT_EQ(lines[0],
              "{\"file\":\"card.mcr\",\"format\":\"card\",\"saves\":["
              "{\"block\":2,\"name\":\"" +
                  NAME20 +
                  "\",\"region\":\"Japan\",\"product\":\"SLPS-01234\","
                  "\"blocks\":2,\"title\":\"\u30c6\u30b9\u30c8\",\"faults\":[]},"
                  "{\"block\":5,\"name\":\"BESLES-00000ONE\",\"region\":\"Europe\",\"product\":\"SLES-00000\","
                  "\"blocks\":1,\"title\":\"ONE\",\"faults\":[]}],\"faults\":[]}");
    EXPECT_NE(lines[1].find("\"faults\":[\"bad checksum in block 5\"]"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("\"format\":\"mcs\""), std::string::npos) << lines[2];
}

// One list of soft files, each through both programs: Write One Soft on a
// card and qor-save's convert and info give the same verdict.
TEST(QorSave, BothProgramsGiveOneVerdictOnEachSoftFile) {
    const std::string dir = make_temp_dir();
    write_file(dir + "/in.mcs", mcs_file(3));
    ASSERT_EQ(save_tool(dir, {"convert", "in.mcs", "good.dat"}).status, 0);
    const Bytes good = read_file(dir + "/good.dat");
    const auto record = [&](const Bytes& from, std::size_t k) {
        return Bytes(from.begin() + static_cast<long>(k * T_RECORD),
                     from.begin() + static_cast<long>((k + 1) * T_RECORD));
    };
    const auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    Bytes size_wrong = good;
    size_wrong[5] = 0x40;  // says two blocks
    size_wrong[127] = xor127(size_wrong.data());
    Bytes two = join({record(good, 0), record(good, 2)});
    two[5] = 0x40;
    two[127] = xor127(two.data());
    Bytes not_last = join({record(good, 0), record(good, 1)});
    not_last[5] = 0x40;
    not_last[127] = xor127(not_last.data());
    Bytes remainder = two;
    remainder.resize(remainder.size() + 100, 0x5A);
    Bytes ends_first = good;  // a one-block save's first record, the others after it
    ends_first[5] = 0x20;     // 8,192 bytes
    ends_first[8] = 0xFF;     // no block after it
    ends_first[9] = 0xFF;
    ends_first[127] = xor127(ends_first.data());
    struct Case {
        const char* what;
        Bytes file;
        bool broken;
    };
    const Case cases[] = {
        {"three whole records", good, false},
        {"two records and 100 bytes after them", remainder, false},
        {"records out of order", join({record(good, 0), record(good, 2), record(good, 1)}), true},
        {"the last record is not a last", not_last, true},
        {"a size field that says other blocks", size_wrong, true},
        {"the whole file less one byte", Bytes(good.begin(), good.end() - 1), true},
        {"a first record that ends while more follow", ends_first, true},
    };
    for (const Case& c : cases) {
        Program qor;
        qor.dir = make_temp_dir();
        write_file(qor.path("card.mcr"), CardImage::formatted().bytes);
        write_file(qor.path("MC_ONE.DAT"), c.file);
        const RunResult card = qor.run(dialogue("2\n\n"));
        EXPECT_EQ(card.status, c.broken ? 4 : 0) << c.what;
        EXPECT_EQ(card.out.find("--- Broken soft file ---") != std::string::npos, c.broken) << c.what;
        const RunResult converted = save_tool(qor.dir, {"convert", "MC_ONE.DAT", "out.mcs"});
        EXPECT_EQ(converted.status, c.broken ? 4 : 0) << c.what << ": " << converted.err;
        EXPECT_EQ(file_exists(qor.path("out.mcs")), !c.broken) << c.what;
        if (c.broken) {
            EXPECT_NE(converted.err.find("broken soft file"), std::string::npos) << converted.err;
        }
        const RunResult info = save_tool(qor.dir, {"info", "MC_ONE.DAT"});
        EXPECT_EQ(info.status, c.broken ? 4 : 0) << c.what << ": " << info.out << info.err;
    }
    // Cut short MCS saves are broken, not shorter saves.
    const Bytes mcs = mcs_file(3);
    write_file(dir + "/cut-block.mcs", Bytes(mcs.begin(), mcs.end() - 100));
    write_file(dir + "/cut-size.mcs", Bytes(mcs.begin(), mcs.end() - static_cast<long>(T_BLOCK)));
    const RunResult block = save_tool(dir, {"convert", "cut-block.mcs", "a.psx"});
    EXPECT_EQ(block.status, 4);
    EXPECT_EQ(block.err,
              "qor-save: cut-block.mcs: an MCS save cut short: 24476 bytes after its header, not whole "
              "blocks\n");
    const RunResult size = save_tool(dir, {"convert", "cut-size.mcs", "b.psx"});
    EXPECT_EQ(size.status, 4);
    EXPECT_EQ(size.err,
              "qor-save: cut-size.mcs: an MCS save cut short: its size field says 24576 bytes, the file "
              "holds 2 blocks\n");
    EXPECT_FALSE(file_exists(dir + "/a.psx") || file_exists(dir + "/b.psx"));
}

// Cases that real files showed, each made here.
TEST(QorSave, WhatRealFilesShowed) {
    const std::string dir = make_temp_dir();
    // A save is a save whatever its first data frame holds; the title shows
    // behind "SC" in either case ("sc" in a large publisher's saves), not
    // behind another mark.
    for (const char* mark : {"sc", "C\0", "CS"}) {
        Bytes save = mcs_file(2);
        save[T_FRAME] = static_cast<std::uint8_t>(mark[0]);
        save[T_FRAME + 1] = static_cast<std::uint8_t>(mark[1]);
        write_file(dir + "/marked.mcs", save);
        for (const char* to : {"x.psx", "x.dat", NAME20.c_str()}) {
            ASSERT_EQ(save_tool(dir, {"convert", "--force", "marked.mcs", to}).status, 0) << mark << " " << to;
            ASSERT_EQ(save_tool(dir, {"convert", "--force", to, "back.mcs"}).status, 0) << mark << " " << to;
            EXPECT_TRUE(read_file(dir + "/back.mcs") == save) << mark << " " << to;
        }
        const RunResult info = save_tool(dir, {"info", "--json", "marked.mcs"});
        EXPECT_EQ(info.status, 0) << mark;
        const bool titled = mark[0] == 's';
        EXPECT_EQ(info.out.find("\"title\":\"\"") == std::string::npos, titled) << info.out;
    }
    // A raw save's name is its file's; a name of another form is refused.
    const Bytes one = mcs_file(1);
    const Bytes data(one.begin() + static_cast<long>(T_FRAME), one.end());
    write_file(dir + "/game.12345-BASLUS-00067DRAX01.srm", data);
    const RunResult odd = save_tool(dir, {"convert", "game.12345-BASLUS-00067DRAX01.srm", "odd.mcs"});
    EXPECT_EQ(odd.status, 4);
    EXPECT_NE(odd.err.find("is not a save's name (B, a region letter I, A or E, a product code such as SLUS-00067"),
              std::string::npos)
        << odd.err;
    const RunResult listed = save_tool(dir, {"info", "--json", "game.12345-BASLUS-00067DRAX01.srm"});
    EXPECT_EQ(listed.status, 4);
    EXPECT_NE(listed.out.find("\"region\":\"\",\"product\":\"\""), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("is not a save's name"), std::string::npos) << listed.out;
    write_file(dir + "/BASLUS-00067DRAX.01", data);  // dots, and the region A
    ASSERT_EQ(save_tool(dir, {"convert", "BASLUS-00067DRAX.01", "dots.mcs"}).status, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(read_file(dir + "/dots.mcs").data()) + 10),
              "BASLUS-00067DRAX.01");
    EXPECT_NE(save_tool(dir, {"info", "BASLUS-00067DRAX.01"}).out.find("the Americas, SLUS-00067"), std::string::npos);

    // .gme header fields, and its comments from one .gme into another.
    CardImage card = card_with_saves();
    write_file(dir + "/card.mcr", card.bytes);
    ASSERT_EQ(save_tool(dir, {"convert", "card.mcr", "card.gme"}).status, 0);
    Bytes gme = read_file(dir + "/card.gme");
    EXPECT_EQ(gme[0x12], 1);
    EXPECT_EQ(gme[0x14], 1);
    EXPECT_EQ(gme[0x15], 'M');
    for (unsigned b = 1; b <= 15; ++b) {
        EXPECT_EQ(gme[0x16 + b - 1], card.directory(b)[0]) << b;
        EXPECT_EQ(gme[0x26 + b - 1], card.directory(b)[8]) << b;
    }
    const std::string comment = "kept from the drive";
    std::copy(comment.begin(), comment.end(), gme.begin() + 0x40 + 256 * 4);  // block 5's
    write_file(dir + "/commented.gme", gme);
    ASSERT_EQ(save_tool(dir, {"convert", "commented.gme", "again.gme"}).status, 0);
    EXPECT_TRUE(read_file(dir + "/again.gme") == gme);
    EXPECT_NE(save_tool(dir, {"info", "again.gme"}).out.find("  comment: kept from the drive\n"), std::string::npos);
    // .vgs fields; every raw card name.
    ASSERT_EQ(save_tool(dir, {"convert", "card.mcr", "card.vgs"}).status, 0);
    const Bytes vgs = read_file(dir + "/card.vgs");
    EXPECT_EQ((Bytes(vgs.begin(), vgs.begin() + 20)),
              (Bytes{'V', 'g', 's', 'M', 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 2, 0, 0}));
    for (const char* raw : {"c.srm", "c.mc", "c.vm1", "c.vmc", "c.ddf"}) {
        ASSERT_EQ(save_tool(dir, {"convert", "card.vgs", raw}).status, 0) << raw;
        EXPECT_TRUE(read_file(dir + "/" + raw) == card.bytes) << raw;
    }
    // A PS3 export: read, never taken for an unknown format.
    const Bytes two = mcs_file(2);
    Bytes psv(0x84 + 2 * T_BLOCK, 0);
    psv[1] = 'V';
    psv[2] = 'S';
    psv[3] = 'P';
    psv[0x38] = 0x14;
    psv[0x3C] = 1;
    psv[0x41] = 0x40;  // 0x4000 bytes
    psv[0x44] = 0x84;
    std::copy(NAME20.begin(), NAME20.end(), psv.begin() + 0x64);
    std::copy(two.begin() + static_cast<long>(T_FRAME), two.end(), psv.begin() + 0x84);
    write_file(dir + "/BISLPS-01234ABCDEFGH0011.psv", psv);
    ASSERT_EQ(save_tool(dir, {"convert", "BISLPS-01234ABCDEFGH0011.psv", "from-psv.mcs"}).status, 0);
    EXPECT_TRUE(read_file(dir + "/from-psv.mcs") == two);
    EXPECT_NE(save_tool(dir, {"info", "BISLPS-01234ABCDEFGH0011.psv"}).out.find("PS3 save"), std::string::npos);
    psv.resize(psv.size() - 1);
    write_file(dir + "/cut.psv", psv);
    EXPECT_EQ(save_tool(dir, {"convert", "cut.psv", "cut.mcs"}).status, 4);
    // A card whose frame 0 is not the card's header.
    card.frame(0)[0] = 0;
    write_file(dir + "/headless.mcr", card.bytes);
    const RunResult headless = save_tool(dir, {"info", "--json", "headless.mcr"});
    EXPECT_EQ(headless.status, 4);
    EXPECT_NE(headless.out.find("],\"faults\":[\"frame 0 is not the card's header (no \\\"MC\\\" mark)\"]}"),
              std::string::npos)
        << headless.out;
}

// info --json read back by a JSON parser: quotes, backslashes and control
// bytes in names and titles, several saves, a product code of odd bytes.
TEST(QorSave, InfoJsonIsValidUtf8Json) {
    SKIP_UNLESS_POSIX_HOST("titles in UTF-8 need the terminal layer's conversion table");
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
    const std::string dir = make_temp_dir();
    CardImage card = CardImage::formatted();
    card.set_entry(1, 0x51, 0xFF, 0xFF,
                   "BISLPS-\x81\x40\"\\\x01\xFF"
                   "A");
    card.set_title(1, "a \"quoted\" \\ title\x07\x83");
    card.block(1)[0] = 'S';
    card.block(1)[1] = 'C';
    card.set_entry(2, 0x51, 0xFF, 0xFF, "BESLES-00001\"B\\");
    card.set_title(2, "\x82\xa0");
    card.block(2)[0] = 'S';
    card.block(2)[1] = 'C';
    write_file(dir + "/odd.mcr", card.bytes);
    const RunResult json = save_tool(dir, {"info", "--json", "odd.mcr", "odd.mcr"});
    write_file(dir + "/out.json", Bytes(json.out.begin(), json.out.end()));
    const std::string check = "cd " + dir +
                              " && python3 -c 'import json,sys\n"
                              "lines = open(\"out.json\", encoding=\"utf-8\", errors=\"strict\").read().splitlines()\n"
                              "assert len(lines) == 2\n"
                              "for line in lines:\n"
                              "    o = json.loads(line)\n"
                              "    assert [s[\"block\"] for s in o[\"saves\"]] == [1, 2], o\n"
                              "    assert o[\"saves\"][1][\"name\"] == \"BESLES-00001\\\"B\\\\\", o\n"
                              "    assert \"\\\"quoted\\\" \\\\ title\" in o[\"saves\"][0][\"title\"], o\n"
                              "'";
    EXPECT_EQ(std::system(check.c_str()), 0) << json.out;
}

// info names each fault a card has, and exits 4 when it lists one.
TEST(QorSave, InfoListsEachFaultAndExitsFour) {
    const std::string dir = make_temp_dir();
    struct Case {
        const char* what;
        std::function<void(CardImage*)> spoil;
        std::string fault;
    };
    const Case cases[] = {
        {"a middle block's checksum", [](CardImage* c) { c->directory(3)[127] ^= 0x40; }, "bad checksum in block 3"},
        {"a link into a free block", [](CardImage* c) { c->set_entry(3, 0x52, 5, 0x00, ""); },
         "broken chain of blocks after block 3: a link into a free or deleted block"},
        {"more blocks than the size field",
         [](CardImage* c) {
             c->directory(2)[5] = 0x20;  // one block's bytes
             c->directory(2)[127] = xor127(c->directory(2));
         },
         "broken chain of blocks after block 3: more blocks than the save's size field says"},
    };
    for (const Case& c : cases) {
        CardImage card = CardImage::formatted();
        card.set_entry(2, 0x51, 2, 0x00, NAME20);
        card.directory(2)[5] = 0x60;  // three blocks
        card.directory(2)[127] = xor127(card.directory(2));
        card.set_entry(3, 0x52, 3, 0x00, "");
        card.set_entry(4, 0x53, 0xFF, 0xFF, "");
        c.spoil(&card);
        write_file(dir + "/card.mcr", card.bytes);
        const RunResult r = save_tool(dir, {"info", "--no-icons", "card.mcr"});
        EXPECT_EQ(r.status, 4) << c.what;
        EXPECT_NE(r.out.find("  fault: " + c.fault + "\n"), std::string::npos) << c.what << ":\n" << r.out;
    }
    // The size of a VGS card without its mark is no VGS card.
    write_file(dir + "/nomark.vgs", Bytes(64 + T_CARD, 0));
    EXPECT_EQ(save_tool(dir, {"info", "nomark.vgs"}).status, 3);
}

// A hand-made icon: its cells at a terminal, read back from tmux.
TEST(QorSave, InfoDrawsTheFirstIconFrameInHalfBlocks) {
    SKIP_UNLESS_POSIX_HOST("a terminal's colours");
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    const std::string dir = make_temp_dir();
    Bytes save = mcs_file(1);
    std::uint8_t* title = save.data() + T_FRAME;
    title[96 + 2] = 31;    // colour 1: red
    title[96 + 4] = 0xE0;  // colour 2: green, 31 in bits 5 to 9
    title[96 + 5] = 0x03;
    std::uint8_t* icon = save.data() + 2 * T_FRAME;
    const auto index = [](unsigned x, unsigned y) -> unsigned {
        if (x < 1) return 0;                      // a transparent margin, one pixel: left and right differ
        if (y == 7 && x < 4) return 0;            // upper pixel only: a red upper half
        if (y == 8 && x >= 4 && x < 6) return 0;  // lower pixel only: a green lower half
        return y < 8 ? 1 : 2;
    };
    for (unsigned y = 0; y < 16; ++y)
        for (unsigned x = 0; x < 16; x += 2)
            icon[y * 8 + x / 2] = static_cast<std::uint8_t>(index(x, y) | (index(x + 1, y) << 4));
    write_file(dir + "/icon.mcs", save);
    const std::string socket = "qor-save-test-" + std::to_string(getpid());
    const std::string tmux = "tmux -u -L " + socket + " -f /dev/null ";
    std::system((tmux + "new-session -d -x 100 -y 30 \"cd " + dir + " && env TERM=xterm-256color LANG=C.UTF-8 " +
                 QOR_SAVE_BINARY + " info icon.mcs; sleep 30\"")
                    .c_str());
    std::string screen;
    for (int i = 0; i < 100 && screen.find("1 block") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        FILE* pane = popen((tmux + "capture-pane -e -p").c_str(), "r");
        screen.clear();
        char buffer[4096];
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pane)) > 0;) screen.append(buffer, n);
        pclose(pane);
    }
    std::system((tmux + "kill-server 2>/dev/null").c_str());
    // Cells of the eight icon rows: each a character with its colours.
    struct Cell {
        std::string glyph, fg, bg;
        bool operator==(const Cell&) const = default;
    };
    std::vector<std::vector<Cell>> rows;
    std::size_t at = screen.find('\n') + 1;  // past "icon.mcs: MCS save"
    for (int r = 0; r < 8; ++r) {
        const std::size_t end = screen.find('\n', at);
        const std::string line = screen.substr(at, end - at);
        at = end + 1;
        std::vector<Cell> cells;
        std::string fg, bg;
        for (std::size_t i = 2; i < line.size() && cells.size() < 16;) {
            if (line[i] == '\x1b') {
                const std::size_t m = line.find('m', i);
                const std::string code = line.substr(i + 2, m - i - 2);
                if (code.rfind("38;2;", 0) == 0) fg = code.substr(5);
                if (code.rfind("48;2;", 0) == 0) bg = code.substr(5);
                if (code == "39" || code == "0") fg.clear();
                if (code == "49" || code == "0") bg.clear();
                i = m + 1;
                continue;
            }
            const std::size_t length = (static_cast<unsigned char>(line[i]) >= 0xE0) ? 3 : 1;
            cells.push_back({line.substr(i, length), fg, bg});
            i += length;
        }
        rows.push_back(cells);
    }
    const std::string red = "255;0;0";
    const std::string green = "0;255;0";
    const Cell blank{" ", "", ""};
    const Cell upper_red{"\u2580", red, red};
    const Cell upper_green{"\u2580", green, green};
    ASSERT_EQ(rows.size(), 8U) << screen;
    for (unsigned r = 0; r < 8; ++r) {
        ASSERT_EQ(rows[r].size(), 16U) << "row " << r << "\n" << screen;
        for (unsigned x = 0; x < 16; ++x) {
            Cell want = x < 1 ? blank : r < 4 ? upper_red : upper_green;
            if (r == 3 && x >= 1 && x < 4) want = Cell{"\u2580", red, ""};
            if (r == 4 && x >= 4 && x < 6) want = Cell{"\u2584", green, ""};
            EXPECT_TRUE(rows[r][x] == want) << "row " << r << ", column " << x << ": '" << rows[r][x].glyph << "' fg "
                                            << rows[r][x].fg << " bg " << rows[r][x].bg;
        }
    }
    // Not a terminal, or --no-icons: text only.
    EXPECT_EQ(save_tool(dir, {"info", "icon.mcs"}).out.find('\x1b'), std::string::npos);
}

}  // namespace

namespace {

// The edges of convert and info: a save taken off a card's middle blocks
// gets a first frame whose checksum fits its rewritten link; a name that
// fills all 21 name bytes is a fault everywhere; two faults are two items
// of valid JSON.
TEST(QorSave, EdgesOfConvertAndInfo) {
    const std::string dir = make_temp_dir();
    CardImage card = CardImage::formatted();
    card.set_entry(3, 0x51, 3, 0x00, NAME20);  // blocks 3 and 4
    card.directory(3)[5] = 0x40;               // two blocks' bytes
    card.fix_checksum(3);
    card.set_entry(4, 0x53, 0xFF, 0xFF, "");
    card.fill_block(3, 1);
    card.fill_block(4, 2);
    write_file(dir + "/card.mcr", card.bytes);
    ASSERT_EQ(save_tool(dir, {"convert", "--save", "3", "card.mcr", "two.mcs"}).status, 0);
    const Bytes two = read_file(dir + "/two.mcs");
    ASSERT_EQ(two.size(), T_FRAME + 2 * T_BLOCK);
    EXPECT_EQ(two[127], xor127(two.data())) << "the first frame's checksum after its link was rewritten";
    EXPECT_EQ(save_tool(dir, {"info", "two.mcs"}).status, 0);
    EXPECT_TRUE(std::equal(two.begin() + T_FRAME, two.end(), card.block(3)));

    // 21 name bytes and no NUL.
    Bytes psx(54, 0);
    const std::string long_name = NAME20 + "X";
    std::copy(long_name.begin(), long_name.end(), psx.begin());
    psx.insert(psx.end(), T_BLOCK, 0x11);
    write_file(dir + "/long.psx", psx);
    const RunResult info = save_tool(dir, {"info", "--no-icons", "long.psx"});
    EXPECT_EQ(info.status, 4) << info.out;
    EXPECT_NE(info.out.find("fault: the save's name is longer than 20 characters"), std::string::npos) << info.out;
    EXPECT_EQ(save_tool(dir, {"convert", "long.psx", "long.mcs"}).status, 4);
    EXPECT_FALSE(file_exists(dir + "/long.mcs"));

    // Two faults: a bad first-frame checksum and a link where one block is.
    Bytes broken = mcs_file(1);
    broken[8] = 0x01;
    broken[9] = 0x00;
    write_file(dir + "/broken.mcs", broken);
    const RunResult faults = save_tool(dir, {"info", "--json", "broken.mcs"});
    EXPECT_EQ(faults.status, 4);
    EXPECT_NE(faults.out.find("\"faults\":[\"bad checksum in the first frame\",\"its first frame links to a next "
                              "block, the file holds one block\"]"),
              std::string::npos)
        << faults.out;
}

// join's edges: a card filled to its last block is written; one block
// more, and an OUT that is there without --force, write nothing; an
// icon's picture is chosen by its extension in capitals too.
TEST(QorSave, JoinFillsACardExactlyAndReplacesOnlyWithForce) {
    const std::string dir = make_temp_dir();
    write_file(dir + "/fifteen.mcs", mcs_save(15, "BESLES-00015FIFTEEN", TITLE));
    write_file(dir + "/one.mcs", mcs_file(1));
    EXPECT_EQ(save_tool(dir, {"join", "fifteen.mcs", "-o", "full.mcr"}).status, 0);
    EXPECT_EQ(read_file(dir + "/full.mcr").size(), T_CARD);
    const RunResult over = save_tool(dir, {"join", "fifteen.mcs", "one.mcs", "-o", "over.mcr"});
    EXPECT_EQ(over.status, 4) << over.err;
    EXPECT_FALSE(file_exists(dir + "/over.mcr"));
    const Bytes before = read_file(dir + "/full.mcr");
    const RunResult kept = save_tool(dir, {"join", "one.mcs", "-o", "full.mcr"});
    EXPECT_EQ(kept.status, 1) << kept.err;
    EXPECT_EQ(read_file(dir + "/full.mcr"), before);
    EXPECT_EQ(save_tool(dir, {"join", "--force", "one.mcs", "-o", "full.mcr"}).status, 0);
    EXPECT_NE(read_file(dir + "/full.mcr"), before);

    ASSERT_EQ(save_tool(dir, {"icon", "one.mcs", "-o", "X.GIF"}).status, 0);
    const Bytes gif = read_file(dir + "/X.GIF");
    ASSERT_GE(gif.size(), 6U);
    EXPECT_EQ(std::string(gif.begin(), gif.begin() + 6), "GIF89a");
}

}  // namespace
