// The signal path's formatter: plain copies and digits into a fixed array.
#include "base/run.h"

void RunText::add(const char* piece) {
    while (*piece != '\0' && length < sizeof text) text[length++] = *piece++;
}

void RunText::add(unsigned number) {
    char digits[12];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    while (n > 0 && length < sizeof text) text[length++] = digits[--n];
}
