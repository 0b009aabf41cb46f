// Container marks at the start of a file.
#include "card/containers.h"

#include <cstring>

#include "base/shared.h"
#include "card/layout.h"

namespace {

// The length test comes first, so that memcmp stays within the bytes held in head.
bool marked(const std::uint8_t* head, std::size_t length, const void* mark, std::size_t mark_length) {
    return length >= mark_length && std::memcmp(head, mark, mark_length) == 0;
}

// A DexDrive file whose header is zeroed: "MC" behind zeros.
bool zeroed_gme(const std::uint8_t* head, std::size_t length) {
    if (length < GME_HEADER + 2) return false;
    for (std::size_t i = 0; i < GME_HEADER; ++i) {
        if (head[i] != 0) return false;
    }
    return head[GME_HEADER] == HEADER_MARK_M && head[GME_HEADER + 1] == HEADER_MARK_C;
}

}  // namespace

// A DexDrive file needs only its header's length, so one cut short after that is still recognised;
// VGS and PSP cards must have the exact size, for VGS 64 + 131072 = 131136 bytes.
const char* card_container_of(const std::uint8_t* head, std::size_t length, long long size) {
    const auto with = [&](std::size_t header) { return size == static_cast<long long>(header + CARD_BYTES); };
    if (size >= static_cast<long long>(GME_HEADER) &&
        (marked(head, length, GME_MARK, std::strlen(GME_MARK)) || zeroed_gme(head, length))) {
        return "a DexDrive card";
    }
    if (with(VGS_HEADER) && marked(head, length, VGS_MARK, std::strlen(VGS_MARK))) return "a VGS card";
    // Takes sizeof, since this mark begins with a zero byte and strlen would give 0, a length that
    // matches anything.
    if (with(VMP_HEADER) && marked(head, length, VMP_MARK, sizeof VMP_MARK)) return "a PSP card";
    return nullptr;
}

const char* block_container_of(const std::uint8_t* head, std::size_t length, long long size) {
    // No mark is compared: 8320 bytes and a first byte of 0x51, 0x52 or 0x53 are enough.
    if (size == static_cast<long long>(MCS_HEADER + BLOCK_BYTES) && length > 0 && state_in_use(head[DIR_STATE])) {
        return "an MCS save";
    }
    // Size alone decides, 54 + 8192 = 8246 bytes.
    if (size == static_cast<long long>(PSX_HEADER + BLOCK_BYTES)) return "an Action Replay save";
    return nullptr;
}
