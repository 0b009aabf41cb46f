// The headers of the card and save files people share, where a raw command
// must not take one for raw frames: a whole card behind a DexDrive, VGS or
// PSP header, and a one-block MCS or Action Replay save. qor-save's format
// units recognise the same marks.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr const char* GME_MARK = "123-456-STD";
constexpr std::size_t GME_HEADER = 3904;
constexpr const char* VGS_MARK = "VgsM";
constexpr std::size_t VGS_HEADER = 64;
constexpr std::uint8_t VMP_MARK[] = {0x00, 'P', 'M', 'V'};
constexpr std::size_t VMP_HEADER = 128;
constexpr std::size_t MCS_HEADER = 128;
constexpr std::size_t PSX_HEADER = 54;

// The container a file of `size` bytes that begins with `head` (`length`
// bytes of it, GME_HEADER + 2 at least where the file has them) is: "a
// DexDrive card", "a VGS card", "a PSP card", or null for none.
const char* card_container_of(const std::uint8_t* head, std::size_t length, long long size);
// The same for a one-block save file: "an MCS save", "an Action Replay save".
const char* block_container_of(const std::uint8_t* head, std::size_t length, long long size);
