// Whole blocks between the card and block_buffer: progress lines, the order
// of frame addresses, and what the buffers hold afterwards.
#include <gtest/gtest.h>

#include <cstring>

#include "card/block.h"
#include "base/shared.h"
#include "tests/support/card_run.h"
#include "tests/support/sim_fixture.h"

namespace {

// Each test here starts the simulator on a card image of its own, then compares the trace and the
// two buffers with that image.
class BlockTest : public SimFixture {};

TEST_F(BlockTest, ReadBlockZeroGoesThroughFramesZeroToSixtyThree) {
    CardImage card = CardImage::formatted();
    card.fill_block(0, 9);
    start(card, "fail=2");  // every frame needs three attempts
    capture_begin();
    read_block(0);
    EXPECT_EQ(capture_end(), progress("Reading", 0)) << "one line per frame, however many attempts";
    EXPECT_EQ(std::memcmp(block_buffer, card.block(0), T_BLOCK), 0);
    // frame_buffer is left with the last frame read, which is the block's last T_FRAME bytes.
    EXPECT_EQ(std::memcmp(frame_buffer, card.block(0) + T_BLOCK - T_FRAME, T_FRAME), 0);
    const auto lines = trace();
    ASSERT_EQ(lines.size(), 192U);
    for (unsigned f = 0; f < 64; ++f) EXPECT_EQ(lines[f * 3 + 2], "R " + std::to_string(f) + " ok");
}

TEST_F(BlockTest, WriteBlockFifteenEndsAtTheCardsLastFrame) {
    start(CardImage::formatted());
    // A frame is 128 bytes, so each byte holds its frame's number plus one: 1 in the first frame,
    // 64 in the last.
    for (std::size_t i = 0; i < T_BLOCK; ++i) block_buffer[i] = static_cast<std::uint8_t>(i / 128 + 1);
    capture_begin();
    write_block(15);
    EXPECT_EQ(capture_end(), progress("Writting", 15));
    const auto lines = trace();
    ASSERT_EQ(lines.size(), 64U);
    // Block 15 begins at frame 15 * 64 = 960.
    EXPECT_EQ(lines.front(), "W 960 ok");
    EXPECT_EQ(lines.back(), "W 1023 ok");
    for (unsigned f = 0; f < 64; ++f) EXPECT_EQ(card_frame(960 + f)[5], f + 1);
    EXPECT_EQ(std::memcmp(frame_buffer, block_buffer + T_BLOCK - T_FRAME, T_FRAME), 0);
    EXPECT_EQ(block_buffer[0], 1) << "block_buffer unchanged";
}

}  // namespace
