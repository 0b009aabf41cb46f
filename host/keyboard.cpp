// The keyboard dialogue. A line is at most LINE_CHARS characters; the rest
// of a longer line is read and dropped so that it never answers the next
// prompt.
#include "host/keyboard.h"

#include <cstdio>

#include "host/process.h"

namespace {

constexpr int LINE_CHARS = 255;

bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::uint8_t line_to_number(const char* line, std::uint8_t default_value) {
    if (line[0] == '\0' || line[0] == '\n' || line[0] == '\r') {
        return default_value;
    }
    const char* p = line;
    while (is_blank(*p)) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    std::uint32_t value = 0;  // wraps modulo 2^32, a multiple of 256
    while (*p >= '0' && *p <= '9') {
        value = value * 10U + static_cast<std::uint32_t>(*p - '0');
        ++p;
    }
    if (negative) {
        value = 0U - value;
    }
    return static_cast<std::uint8_t>(value & 0xFFU);
}

std::uint8_t input_number(std::uint8_t default_value) {
    char line[LINE_CHARS + 1];
    int length = 0;
    int c = std::getchar();
    if (c == EOF) {
        process_poll();  // a signal noted while the prompt waited ends the run here
        return 0;        // no answer at all never confirms and never picks a default
    }
    while (c != EOF && c != '\n') {
        if (length < LINE_CHARS) {
            line[length++] = static_cast<char>(c);
        }
        c = std::getchar();
    }
    process_poll();
    line[length] = '\0';
    return line_to_number(line, default_value);
}

std::uint8_t confirm() {
    std::printf("Are you sure ? (Yes = 1 / No = 0) [Return = Yes] =====>:");
    if (input_number(1) == 1) {
        std::printf("\n");
        return 0;
    }
    return 1;
}
