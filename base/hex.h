// Bytes as lower-case hex and back: the icon frames list --json --icons
// gives, and the web page's token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline std::string hex_of(const std::uint8_t* bytes, std::size_t length) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (std::size_t i = 0; i < length; ++i) {
        hex += DIGITS[bytes[i] >> 4];
        hex += DIGITS[bytes[i] & 0x0F];
    }
    return hex;
}

// False for an odd length or a character that is no lower-case hex digit.
inline bool bytes_of_hex(const std::string& hex, std::vector<std::uint8_t>* bytes) {
    const auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    if (hex.size() % 2 != 0) return false;
    bytes->clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = digit(hex[i]);
        const int low = digit(hex[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes->push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return true;
}
