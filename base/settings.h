// The "key=value,..." lists the program is set with (QOR_SIM_FAULTS,
// QOR_GPIO_LINES, a link's ",baud=N" settings) and the decimal numbers in
// them and on the command line, each read one way everywhere: split at
// every comma, an item's key before its first '=', and a number only of
// decimal digits (no sign, no space, no base), within its limit.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

// The largest TCP port.
constexpr unsigned MOST_TCP_PORT = 65535;

struct Setting {
    std::string item;  // the whole item, for messages
    std::string key;
    std::string value;
    bool has_value = false;
};

// The items of `text` in order; an empty text is one empty item.
inline std::vector<Setting> settings_of(const std::string& text) {
    std::vector<Setting> settings;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        Setting s;
        s.item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const std::size_t equals = s.item.find('=');
        s.key = s.item.substr(0, equals);
        s.has_value = equals != std::string::npos;
        s.value = s.has_value ? s.item.substr(equals + 1) : "";
        settings.push_back(s);
        if (comma == std::string::npos) return settings;
        start = comma + 1;
    }
}

// Whether `text` is a decimal number of at most `most`; *value gets it.
inline bool decimal_of(const std::string& text, unsigned long long most, unsigned long long* value) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
    if (*end != '\0' || errno != 0 || n > most) return false;
    *value = n;
    return true;
}
