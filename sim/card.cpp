// Byte-level card. Positions count the bytes of one command from 1, as the
// read and write commands of a genuine card lay them out (sim/protocol.h).
#include "sim/card.h"

#include <cstdio>

#include "sim/image.h"
#include "sim/protocol.h"
#include "sim/trace.h"

namespace {

constexpr std::uint8_t CARD_ID_1 = 0x5A;
constexpr std::uint8_t CARD_ID_2 = 0x5D;
constexpr std::uint8_t CARD_ACK_1 = 0x5C;
constexpr std::uint8_t CARD_ACK_2 = 0x5D;
constexpr std::uint8_t CARD_GOOD = 0x47;
constexpr std::uint8_t CARD_BAD_CHECKSUM = 0x4E;
constexpr std::uint8_t CARD_BAD_SECTOR = 0xFF;
constexpr std::uint8_t FLAG_NEW_CARD = 0x08;
constexpr std::uint8_t FLAG_WRITTEN = 0x00;
constexpr std::uint8_t FLAG_THIRD_PARTY = 0x20;  // a bit some third-party cards set
constexpr unsigned LAST_SECTOR = 1023;
constexpr std::uint16_t SECTOR_MASK = 0x3FF;  // what a third-party card keeps of a sector number
constexpr std::uint16_t HALF_MASK = 0x1FF;    // a 64 KiB chip: the top address bit is not wired
constexpr std::uint8_t CARD_GET_ID = 'S';
// Get ID's answers from the third byte on: ID 1 and 2, the command
// acknowledges, then 0x0400 frames of 0x0080 bytes.
constexpr std::uint8_t GET_ID_ANSWER[] = {0x5A, 0x5D, 0x5C, 0x5D, 0x04, 0x00, 0x00, 0x80};
constexpr unsigned GET_ID_LAST = POS_ID_1 + sizeof GET_ID_ANSWER - 1;

enum Mode { MODE_COMMAND, MODE_READ, MODE_WRITE, MODE_ID, MODE_SILENT };

struct Attempt {
    Mode mode;
    unsigned position;  // bytes taken so far
    std::uint8_t letter;
    std::uint8_t address_high;
    std::uint16_t address;  // as the host sent it, for the trace
    std::uint16_t sector;   // the sector it reaches (a third-party card masks it)
    bool valid_sector;
    bool refused;
    bool bad;
    bool complete;
    bool traced;
    std::uint8_t checksum;  // read: what the card sends; write: what it sums
    std::uint8_t host_checksum;
    std::uint8_t last_in;
    std::uint8_t end_status;
    std::uint8_t data[SIM_FRAME_BYTES];
};

// The card's flag, its kind, and the command under way.
struct Card {
    std::uint8_t flag = FLAG_NEW_CARD;
    CardKind kind{};
    std::uint64_t random_state = 0;
    std::uint32_t writes_stored = 0;
    Attempt now{};
};
constinit Card card;

// The image's frame a sector is kept in.
std::uint16_t cell(std::uint16_t sector) {
    return card.kind.half ? static_cast<std::uint16_t>(sector & HALF_MASK) : sector;
}

std::uint64_t next_random() {
    card.random_state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = card.random_state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// A read or write whose address has arrived: traced with its letter and address.
bool attempt_known() {
    return (card.now.letter == CARD_READ || card.now.letter == CARD_WRITE) && card.now.position >= POS_ADDRESS_LOW;
}

// The end status alone is not enough: a read whose data was spoilt on the line still ends with
// CARD_GOOD, and `bad` is what makes it a failure.
bool attempt_ok() { return attempt_known() && card.now.complete && card.now.end_status == CARD_GOOD && !card.now.bad; }

// One trace line per attempt. A complete command is traced as its last byte
// arrives, together with the store (`stored` the frame, or nothing), so
// that a run killed before the release leaves trace and image in step;
// anything else is traced at the release.
void trace_attempt(const std::uint8_t* stored = nullptr) {
    if (card.now.traced) return;
    card.now.traced = true;
    char line[32];
    int length = 0;
    if (sim_log_enabled(SIM_TRACE_LOG)) {
        length = attempt_known() ? std::snprintf(line, sizeof line, "%c %u %s\n", card.now.letter,
                                                 static_cast<unsigned>(card.now.address), attempt_ok() ? "ok" : "bad")
                                 : std::snprintf(line, sizeof line, "X\n");
    }
    image_store_traced(cell(card.now.sector), stored, line, static_cast<std::size_t>(length));
}

std::uint8_t read_answer(unsigned p) {
    const bool valid = card.now.valid_sector;
    if (p == POS_ID_1) return CARD_ID_1;
    if (p == POS_ID_2) return CARD_ID_2;
    if (p == POS_ADDRESS_HIGH) return 0x00;
    if (p == POS_ADDRESS_LOW) return card.now.address_high;
    if (p == READ_ACK_1) return CARD_ACK_1;
    if (p == READ_ACK_2) return CARD_ACK_2;
    if (!valid) return SIM_UNDRIVEN;  // confirmed address 0xFF 0xFF, then nothing
    if (p == READ_CONFIRM_HIGH) return static_cast<std::uint8_t>(card.now.sector >> 8);
    if (p == READ_CONFIRM_LOW) return static_cast<std::uint8_t>(card.now.sector & 0xFFU);
    if (p < READ_CHECKSUM) return card.now.data[p - READ_DATA];
    if (p == READ_CHECKSUM) return card.now.checksum;
    if (p == READ_END) {
        card.now.end_status = card.now.refused ? CARD_BAD_CHECKSUM : CARD_GOOD;
        return card.now.end_status;
    }
    return SIM_UNDRIVEN;
}

std::uint8_t write_answer(unsigned p) {
    if (p == POS_ID_1) return CARD_ID_1;
    if (p == POS_ID_2) return CARD_ID_2;
    if (p == POS_ADDRESS_HIGH) return 0x00;
    if (p == POS_ADDRESS_LOW) return card.now.address_high;
    // `last_in` still holds the byte before this one, so the first byte after the address is
    // answered with the address's low byte.
    if (p <= WRITE_CHECKSUM) return card.now.last_in;  // each byte echoed one position late
    if (p == WRITE_ACK_1) return CARD_ACK_1;
    if (p == WRITE_ACK_2) return CARD_ACK_2;
    if (p == WRITE_END) {
        // The sector is tested first, so a bad address gives 0xFF even when the checksum is wrong
        // too.
        if (!card.now.valid_sector) {
            card.now.end_status = CARD_BAD_SECTOR;
        } else if (card.now.checksum != card.now.host_checksum || card.now.refused) {
            card.now.end_status = CARD_BAD_CHECKSUM;
        } else {
            card.now.end_status = CARD_GOOD;
        }
        return card.now.end_status;
    }
    return SIM_UNDRIVEN;
}

void take_address_low(std::uint8_t in_byte) {
    card.now.address = static_cast<std::uint16_t>((card.now.address_high << 8) | in_byte);
    card.now.sector =
        card.kind.third_party ? static_cast<std::uint16_t>(card.now.address & SECTOR_MASK) : card.now.address;
    card.now.valid_sector = card.now.sector <= LAST_SECTOR;
    // A read's checksum covers the sector it confirms; a write's the
    // address the host sent.
    card.now.checksum = card.now.mode == MODE_READ
                            ? static_cast<std::uint8_t>((card.now.sector >> 8) ^ (card.now.sector & 0xFFU))
                            : static_cast<std::uint8_t>(card.now.address_high ^ in_byte);
    if (card.now.mode == MODE_READ && card.now.valid_sector) {
        const std::uint8_t* frame = image_frame(cell(card.now.sector));
        for (std::size_t i = 0; i < SIM_FRAME_BYTES; ++i) card.now.data[i] = frame[i];
        // A weak cell reads one bit wrong now and then; the card sums what it read.
        if (card.kind.weak > 0.0 &&
            static_cast<double>(next_random() >> 11) * (1.0 / 9007199254740992.0) < card.kind.weak) {
            card.now.data[next_random() % SIM_FRAME_BYTES] ^= static_cast<std::uint8_t>(1U << (next_random() % 8));
        }
        for (std::size_t i = 0; i < SIM_FRAME_BYTES; ++i) card.now.checksum ^= card.now.data[i];
    }
}

bool read_take(unsigned p) {
    if (p == READ_END) {
        card.now.complete = true;
        trace_attempt();
        return false;  // the last byte is never acknowledged
    }
    if (p > READ_END) return false;
    // `valid_sector` is still false before the address is in, so the position test is what
    // acknowledges those early bytes. For a bad sector it stops the acknowledges at the confirmed
    // address's low byte.
    return card.now.valid_sector || p < READ_CONFIRM_LOW;
}

bool write_take(unsigned p, std::uint8_t in_byte) {
    if (p >= WRITE_DATA && p < WRITE_CHECKSUM) {
        card.now.data[p - WRITE_DATA] = in_byte;
        card.now.checksum ^= in_byte;
    } else if (p == WRITE_CHECKSUM) {
        card.now.host_checksum = in_byte;
    } else if (p == WRITE_END) {
        card.now.complete = true;
        const bool store = card.now.end_status == CARD_GOOD && !card.now.bad;
        if (store) card.flag = FLAG_WRITTEN;
        trace_attempt(store ? card.now.data : nullptr);
        card.writes_stored += store ? 1U : 0U;
        return false;
    } else if (p > WRITE_END) {
        return false;
    }
    return true;
}

// Verdicts add up: once an attempt is spoilt or refused, a later verdict without the mark does not
// clear it.
void hear(LineVerdict verdict) {
    card.now.bad = card.now.bad || verdict.spoilt;
    card.now.refused = card.now.refused || verdict.refused;
}

}  // namespace

void card_power_up() {
    card.flag = FLAG_NEW_CARD;
    card.writes_stored = 0;
}

void card_set_kind(const CardKind& kind) {
    card.kind = kind;
    card.random_state = kind.seed ^ 0x5EED5EEDULL;
}

void card_begin() { card.now = Attempt{}; }

std::uint8_t card_answer() {
    const unsigned p = card.now.position + 1;
    if (card.now.mode == MODE_SILENT || p == POS_ACCESS) return SIM_UNDRIVEN;
    if (p == POS_COMMAND) return static_cast<std::uint8_t>(card.flag | (card.kind.third_party ? FLAG_THIRD_PARTY : 0));
    if (card.now.mode == MODE_READ) return read_answer(p);
    if (card.now.mode == MODE_WRITE) return write_answer(p);
    if (card.now.mode == MODE_ID) return p <= GET_ID_LAST ? GET_ID_ANSWER[p - POS_ID_1] : SIM_UNDRIVEN;
    return SIM_UNDRIVEN;
}

bool card_take(std::uint8_t in_byte, LineVerdict verdict) {
    hear(verdict);
    const unsigned p = ++card.now.position;
    bool acknowledge = false;
    if (card.now.mode == MODE_SILENT) {
        acknowledge = false;
    } else if (p == POS_ACCESS) {
        acknowledge = in_byte == CARD_ACCESS;
        if (!acknowledge) card.now.mode = MODE_SILENT;
    } else if (p == POS_COMMAND) {
        card.now.letter = in_byte;
        // A third-party card answers FLAG to Get ID, and no more.
        const bool get_id = in_byte == CARD_GET_ID && !card.kind.third_party;
        card.now.mode = in_byte == CARD_READ    ? MODE_READ
                        : in_byte == CARD_WRITE ? MODE_WRITE
                        : get_id                ? MODE_ID
                                                : MODE_SILENT;
        acknowledge = card.now.mode != MODE_SILENT;
    } else if (card.now.mode == MODE_ID) {
        acknowledge = p < GET_ID_LAST;  // the last byte is never acknowledged
    } else {
        if (p == POS_ADDRESS_HIGH) card.now.address_high = in_byte;
        if (p == POS_ADDRESS_LOW) take_address_low(in_byte);
        acknowledge = card.now.mode == MODE_READ ? read_take(p) : write_take(p, in_byte);
    }
    card.now.last_in = in_byte;
    return acknowledge;
}

std::uint8_t card_command_letter() {
    // Tests the mode, not the letter, because an unknown command's letter is kept as well.
    return card.now.mode == MODE_READ || card.now.mode == MODE_WRITE ? card.now.letter : 0;
}

unsigned card_position() { return card.now.position; }

std::uint32_t card_writes_stored() { return card.writes_stored; }

bool card_end(LineVerdict verdict) {
    hear(verdict);
    trace_attempt();
    // Worked out before the attempt is cleared. A command released before its last byte is not
    // complete and counts as failed.
    const bool ok = attempt_ok();
    card.now = Attempt{};
    return ok;
}
