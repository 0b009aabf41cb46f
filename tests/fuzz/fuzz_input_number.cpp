// Fuzz target: input_number under arbitrary standard input. Every line gives
// the number its first 255 characters stand for, modulo 256 (worked out
// here independently), the default for an empty line, and 0 at end of input.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/keyboard.h"

namespace {

constexpr std::uint8_t DEFAULT = 200;

std::uint8_t expected(const std::string& whole_line) {
    std::string line = whole_line.substr(0, 255);
    line = line.substr(0, line.find('\0'));  // the buffer is read as a C string
    if (line.empty() || line[0] == '\r') return DEFAULT;
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || (line[i] >= '\t' && line[i] <= '\r'))) ++i;
    bool minus = false;
    if (i < line.size() && (line[i] == '+' || line[i] == '-')) minus = line[i++] == '-';
    unsigned v = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9')
        v = (v * 10 + static_cast<unsigned>(line[i++] - '0')) % 256;
    return static_cast<std::uint8_t>(minus ? (256 - v) % 256 : v);
}

char input_file[] = "/tmp/qor-fuzz-input-XXXXXX";

const char* input_path() {
    static const bool made = [] {
        const int fd = mkstemp(input_file);
        if (fd >= 0) close(fd);
        std::atexit([] { std::remove(input_file); });
        return true;
    }();
    (void)made;
    return input_file;
}

}  // namespace

// No signals here: the prompts' safe point does nothing.
void process_poll() {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FILE* out = std::fopen(input_path(), "wb");
    if (out == nullptr) return 0;
    std::fwrite(data, 1, size, out);
    std::fclose(out);
    if (std::freopen(input_path(), "rb", stdin) == nullptr) return 0;
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(data[i]);
        }
    }
    if (!line.empty()) lines.push_back(line);
    for (const std::string& l : lines) {
        if (input_number(DEFAULT) != expected(l)) std::abort();
    }
    if (input_number(DEFAULT) != 0) std::abort();  // end of input
    return 0;
}
