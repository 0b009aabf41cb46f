// Directory lines: the pieces of a line, the title's column rule, and the
// frames the listing reads.
#include <gtest/gtest.h>

#include "card/listing.h"
#include "tests/support/sim_fixture.h"

namespace {

class ListingTest : public SimFixture {
protected:
    // Lists one block of a newly started card. start() runs on each call, and the tests count on
    // trace() then holding the reads of that one line.
    std::string line_of(CardImage& card, unsigned block) {
        start(card);
        capture_begin();
        print_directory_entry(static_cast<std::uint8_t>(block));
        return capture_end();
    }
};

// The letters run A to Z and begin again, so a text cut at the wrong length ends in the wrong
// letter: 64 bytes end in L, 62 in J.
std::string repeat_text(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('A' + i % 26);
    return s;
}

TEST_F(ListingTest, ExampleCardListsBlocksOneToSix) {
    CardImage card = CardImage::formatted();
    // A link is stored one below the number shown for it: link 1 here is printed as 002, and 0xFF
    // is printed as End.
    card.set_entry(1, 0x51, 1, 0, "ALPHA");
    card.set_title(1, "0123456789");
    card.set_entry(2, 0x52, 2);
    card.set_entry(3, 0x53, 0xFF, 0xFF);
    card.set_entry(4, 0x51, 0xFF, 0xFF, "BETA");
    // The 80-byte title is cut to 64, as the name BETA takes four of the 68 columns the two share.
    card.set_title(4, repeat_text(80));
    // A state such as 0xA3 lists as an empty line, whatever link the entry still holds.
    card.set_entry(6, 0xA3, 4);
    start(card);
    capture_begin();
    print_fat_block();
    const std::string expected =
        "< Read FAT Block & Print >\n\n"
        "01:Top-002:ALPHA/0123456789\n"
        "02: to-003:\n"
        "03:   -End:\n"
        "04:Top-End:BETA/" +
        repeat_text(64) +
        "\n"
        "05:   -   :\n"
        "06:   -   :\n"
        "07:   -   :\n08:   -   :\n09:   -   :\n10:   -   :\n11:   -   :\n"
        "12:   -   :\n13:   -   :\n14:   -   :\n15:   -   :\n";
    EXPECT_EQ(capture_end(), expected);
    // 15 directory frames and the title frames of the two first blocks.
    EXPECT_EQ(trace().size(), 17U);
    // The title frame of block 1 (1 * 64) is read straight after its directory frame, before the
    // directory frame of block 2.
    EXPECT_EQ(trace()[1], "R 64 ok");
}

TEST_F(ListingTest, ColumnRuleAndPieces) {
    struct Case {
        const char* what;
        std::uint8_t state;
        std::uint8_t link;
        std::string name;
        std::string title;
        std::string expected;
    };
    const std::string name117 = repeat_text(117);
    // Name and title share 68 columns, and a cut title keeps an even number of bytes so that no
    // two-byte character is split. A 5-byte name leaves 63, so 62 are shown; a 66-byte name leaves
    // 2; a 67-byte name leaves 1, so none. The name itself is not cut, even at 117 bytes.
    const Case cases[] = {
        {"empty name and title", 0x51, 0xFF, "", "", "01:Top-End:/"},
        {"5-byte name, 80-byte title", 0x51, 0xFF, "ABCDE", repeat_text(80), "01:Top-End:ABCDE/" + repeat_text(62)},
        {"empty name, 92-byte title", 0x51, 0xFF, "", repeat_text(92), "01:Top-End:/" + repeat_text(68)},
        {"7-byte title shown whole", 0x51, 0xFF, "N", "1234567", "01:Top-End:N/1234567"},
        {"66-byte name", 0x51, 0xFF, repeat_text(66), repeat_text(20), "01:Top-End:" + repeat_text(66) + "/AB"},
        {"67-byte name", 0x51, 0xFF, repeat_text(67), repeat_text(20), "01:Top-End:" + repeat_text(67) + "/"},
        {"117-byte name", 0x51, 0xFF, name117, repeat_text(20), "01:Top-End:" + name117 + "/"},
        {"link 0xFE", 0x51, 0xFE, "X", "", "01:Top-255:X/"},
        {"middle ending", 0x52, 0xFF, "", "", "01: to-End:"},
        {"last with link 6", 0x53, 6, "", "", "01:   -007:"},
        {"state 0xA3", 0xA3, 3, "NAME", "", "01:   -   :"},
        {"state 0x00", 0x00, 3, "NAME", "", "01:   -   :"},
        {"state 0xFF", 0xFF, 0xFF, "NAME", "", "01:   -   :"},
    };
    for (const Case& c : cases) {
        CardImage card = CardImage::formatted();
        card.set_entry(1, c.state, c.link, 0, c.name);
        card.set_title(1, c.title);
        EXPECT_EQ(line_of(card, 1), c.expected + "\n") << c.what;
        // The name comes from the directory frame already read, so a first block costs one more
        // read, for its title, and other states cost none.
        EXPECT_EQ(trace().size(), c.state == 0x51 ? 2U : 1U) << c.what << ": the title frame is read for a first block";
    }
}

TEST_F(ListingTest, NameStopsAtItsNulAndBytesGoOutUnchanged) {
    CardImage card = CardImage::formatted();
    card.set_entry(1, 0x51, 0xFF, 0, "AB");
    // The name starts at byte 10, so AB fills 10 and 11, the NUL is at 12 and this byte lies just
    // behind it.
    card.directory(1)[13] = 'Z';  // after the NUL: not shown
    card.set_title(1, "\x82\xa0\x1b\x7f");
    EXPECT_EQ(line_of(card, 1), "01:Top-End:AB/\x82\xa0\x1b\x7f\n");
}

}  // namespace
