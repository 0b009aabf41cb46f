// The console's output side with the C++ standard library alone, for the
// PC-9801's own console: it shows Shift-JIS as it is and clears the screen
// and homes the cursor on ESC "[2J" by itself, so every byte goes out
// exactly as printed, at a terminal as through a pipe.
#include <cstdio>

#include "host/terminal.h"

namespace {

constexpr const char* SCREEN_CLEAR = "\x1b[2J";

}  // namespace

void console_init() { std::setvbuf(stdout, nullptr, _IONBF, 0); }

// Nothing here can tell a console from a file, and nothing needs to.
bool console_is_terminal() { return false; }
unsigned console_columns() { return 0; }
bool console_error_is_terminal() { return false; }
bool console_input_is_terminal() { return false; }

void console_clear_line() {}
void console_break_line() {}

void console_notice(const char* text) { std::fputs(text, stderr); }

// The PC-9801 console cannot tell the status line from the dialogue.
void status_show(const char*) {}
void status_clear() {}

void error_write(const char* text, std::size_t length) { std::fwrite(text, 1, length, stderr); }

// No descriptors without the system: nobody follows the progress.
void progress_feed_write(int /*fd*/, const char* /*text*/, std::size_t /*length*/) {}

void print_screen_clear() { std::printf("%s", SCREEN_CLEAR); }

void print_text_byte(std::uint8_t c) { std::printf("%c", c); }

void print_text_end() {}

// Without a conversion table: ASCII as it is, every other byte a "?".
std::string text_as_utf8(const std::uint8_t* bytes, std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '?';
    return text;
}
