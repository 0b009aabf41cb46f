// The chain fuzzer's card at the frame level: read_frame and write_frame
// served from an image in memory, every address noted; the byte exchange
// and the port lines are never reached.
#include <cstdlib>
#include <cstring>

#include "base/shared.h"
#include "link/exchange.h"
#include "link/frame.h"
#include "tests/fuzz/chain_card.h"

namespace {

std::uint8_t image[CARD_BYTES];
std::vector<unsigned> touched;

std::uint8_t* frame_at(FrameAddress address) {
    if (address >= CARD_FRAMES) std::abort();  // the card would never answer
    touched.push_back(address);
    return image + static_cast<std::size_t>(address) * FRAME_BYTES;
}

}  // namespace

void chain_card_load(const std::uint8_t* from) {
    std::memcpy(image, from, CARD_BYTES);
    touched.clear();
}

std::vector<unsigned> chain_card_touched() { return touched; }

void read_frame(FrameAddress address) { std::memcpy(frame_buffer, frame_at(address), FRAME_BYTES); }
void write_frame(FrameAddress address) { std::memcpy(frame_at(address), frame_buffer, FRAME_BYTES); }

void port_init() {}
void card_select() {}
void card_deselect() {}
std::uint8_t exchange_byte(std::uint8_t, std::uint8_t) { return 0xFF; }
