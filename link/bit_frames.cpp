// The card's frame commands at the bit level, one attempt each. The running
// checksum is built as the bytes pass, and the received data go straight
// into the frame: no second pass, no other buffer. Only the checksum and
// the end status decide an attempt; every other answer of the card is
// dropped unseen.
#include "link/backend.h"
#include "link/exchange.h"
#include "link/frame.h"
#include "link/ports.h"

namespace {

std::uint8_t address_high(FrameAddress address) { return static_cast<std::uint8_t>(address >> 8); }
std::uint8_t address_low(FrameAddress address) { return static_cast<std::uint8_t>(address & 0xFFU); }

}  // namespace

std::uint8_t transfer_checksum(FrameAddress address, const std::uint8_t* data) {
    std::uint8_t checksum = address_high(address) ^ address_low(address);
    for (std::size_t i = 0; i < FRAME_BYTES; ++i) checksum ^= data[i];
    return checksum;
}

AttemptResult check_read(std::uint8_t confirmed_high, std::uint8_t confirmed_low, const std::uint8_t* data,
                         std::uint8_t checksum, std::uint8_t end_status) {
    std::uint8_t sum = confirmed_high ^ confirmed_low;
    for (std::size_t i = 0; i < FRAME_BYTES; ++i) sum ^= data[i];
    if (sum != checksum) return end_status == MC_BAD_SECTOR ? ATTEMPT_BAD_SECTOR : ATTEMPT_BAD_CHECKSUM;
    return end_status == MC_GOOD ? ATTEMPT_GOOD : check_write_end(end_status);
}

bool no_card_answered(const std::uint8_t* answer, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (answer[i] != 0xFF) return false;
    }
    return true;
}

AttemptResult check_write_end(std::uint8_t end_status) {
    switch (end_status) {
        case MC_GOOD: return ATTEMPT_GOOD;
        case MC_BAD_CHECKSUM: return ATTEMPT_BAD_CHECKSUM;
        case MC_BAD_SECTOR: return ATTEMPT_BAD_SECTOR;
        default: return ATTEMPT_NO_ANSWER;
    }
}

Attempt bit_read_attempt(void* /*state*/, FrameAddress address, std::uint8_t* frame) {
    card_select();
    exchange_byte(MC_ACCESS, ACK_WAIT);
    exchange_byte(MC_READ, ACK_WAIT);
    // 0x5A 0x5D from a card; 0xFF 0xFF where none drives the line.
    std::uint8_t card_there = exchange_byte(0x00, ACK_WAIT);
    card_there &= exchange_byte(0x00, ACK_WAIT);
    exchange_byte(address_high(address), ACK_WAIT);
    exchange_byte(address_low(address), ACK_WAIT);
    exchange_byte(0x00, ACK_WAIT);
    exchange_byte(0x00, ACK_WAIT);
    // The card's copy of the address enters the checksum unchecked.
    std::uint8_t checksum = exchange_byte(0x00, ACK_WAIT);
    checksum ^= exchange_byte(0x00, ACK_WAIT);
    for (std::size_t i = 0; i < FRAME_BYTES; ++i) {
        const std::uint8_t data = exchange_byte(0x00, ACK_WAIT);
        frame[i] = data;
        checksum ^= data;
    }
    const std::uint8_t card_checksum = exchange_byte(0x00, ACK_WAIT);
    const std::uint8_t end_status = exchange_byte(0x00, ACK_SKIP);
    card_deselect();
    if (card_there == 0xFF && card_checksum == 0xFF && end_status == 0xFF) return ATTEMPT_NO_CARD;
    if (card_checksum != checksum) return ATTEMPT_BAD_CHECKSUM;
    return end_status == MC_GOOD ? ATTEMPT_GOOD : check_write_end(end_status);
}

Attempt bit_write_attempt(void* /*state*/, FrameAddress address, const std::uint8_t* frame) {
    card_select();
    exchange_byte(MC_ACCESS, ACK_WAIT);
    exchange_byte(MC_WRITE, ACK_WAIT);
    std::uint8_t card_there = exchange_byte(0x00, ACK_WAIT);
    card_there &= exchange_byte(0x00, ACK_WAIT);
    std::uint8_t checksum = address_high(address);
    exchange_byte(address_high(address), ACK_WAIT);
    checksum ^= address_low(address);
    exchange_byte(address_low(address), ACK_WAIT);
    for (std::size_t i = 0; i < FRAME_BYTES; ++i) {
        checksum ^= frame[i];
        exchange_byte(frame[i], ACK_WAIT);
    }
    exchange_byte(checksum, ACK_WAIT);
    exchange_byte(0x00, ACK_WAIT);
    exchange_byte(0x00, ACK_WAIT);
    // The card stores the frame as this last byte arrives.
    card_may_store();
    const std::uint8_t end_status = exchange_byte(0x00, ACK_SKIP);
    card_deselect();
    if (card_there == 0xFF && end_status == 0xFF) return ATTEMPT_NO_CARD;
    return check_write_end(end_status);
}

void bit_pause(void* /*state*/, std::uint8_t milliseconds) { delay_ms(milliseconds); }

bool bit_command(void* /*state*/, const std::uint8_t* bytes, std::uint8_t* answers, std::size_t size) {
    card_select();
    for (std::size_t i = 0; i < size; ++i) answers[i] = exchange_byte(bytes[i], i + 1 < size ? ACK_WAIT : ACK_SKIP);
    card_deselect();
    return true;
}
