// The console's output side on a POSIX system. A pipe or a file gets every
// byte exactly as printed. A terminal gets the cursor sent home after a screen clear, and
// names and titles made safe to show: Shift-JIS is converted to UTF-8 where
// the locale is UTF-8 (through iconv's CP932 table, the PC-98's character
// set), and control bytes and invalid sequences become placeholders of the
// same width, one per byte. Widths stay those of the PC-98: a one-byte
// character is one column, a two-byte character two.
#include <iconv.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "host/terminal.h"

namespace {

constexpr const char* SCREEN_CLEAR = "\x1b[2J";
constexpr const char* CURSOR_HOME = "\x1b[H";
constexpr const char* CLEAR_LINE = "\r\x1b[K";
constexpr const char* PLACEHOLDER_UTF8 = "\xEF\xBF\xBD";  // U+FFFD
constexpr char PLACEHOLDER_ASCII = '?';

bool terminal = false;
bool error_terminal = false;
volatile std::sig_atomic_t status_shown = 0;  // read by a signal handler
std::string notice;
bool utf8 = false;
bool sjis_terminal = false;  // shows Shift-JIS itself
// iconv's own failure value.
const iconv_t NO_CONVERSION = reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)
iconv_t sjis = NO_CONVERSION;
int pending_lead = -1;  // a Shift-JIS lead byte waiting for its trail

// The character set of the locale in force, upper case ("" for none).
std::string locale_name() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') continue;
        std::string v = value;
        for (char& ch : v) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
        return v;
    }
    return "";
}

bool names_any(const std::string& locale, std::initializer_list<const char*> sets) {
    for (const char* set : sets)
        if (locale.find(set) != std::string::npos) return true;
    return false;
}

bool is_lead(std::uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
bool is_trail(std::uint8_t c) { return c >= 0x40 && c <= 0xFC && c != 0x7F; }
bool is_control(std::uint8_t c) { return c < 0x20 || c == 0x7F; }

// Where the UTF-8 display goes: standard output, or a text being built.
std::string* sink = nullptr;

void put(const char* bytes, std::size_t length) {
    if (sink != nullptr) {
        sink->append(bytes, length);
    } else {
        std::fwrite(bytes, 1, length, stdout);
    }
}

void placeholders(int count) {
    for (int i = 0; i < count; ++i) put(PLACEHOLDER_UTF8, std::strlen(PLACEHOLDER_UTF8));
}

void open_conversion() {
    if (sjis != NO_CONVERSION) return;
    sjis = iconv_open("UTF-8", "CP932");
    if (sjis == NO_CONVERSION) sjis = iconv_open("UTF-8", "SHIFT_JIS");
}

// Converts one Shift-JIS character; false if it is none.
bool put_converted(const char* bytes, std::size_t length) {
    if (sjis == NO_CONVERSION) return false;
    char in[2];
    std::memcpy(in, bytes, length);
    char out[16];
    char* in_at = in;
    char* out_at = out;
    std::size_t in_left = length;
    std::size_t out_left = sizeof out;
    iconv(sjis, nullptr, nullptr, nullptr, nullptr);
    if (iconv(sjis, &in_at, &in_left, &out_at, &out_left) == static_cast<std::size_t>(-1) || in_left != 0) {
        return false;
    }
    put(out, static_cast<std::size_t>(out_at - out));
    return true;
}

void put_single(std::uint8_t c) {
    if (is_control(c)) {
        placeholders(1);
    } else if (c < 0x80) {
        const char byte = static_cast<char>(c);
        put(&byte, 1);
    } else if (is_lead(c)) {
        pending_lead = c;
    } else {
        const char byte = static_cast<char>(c);  // half-width katakana, or nothing valid
        if (!put_converted(&byte, 1)) placeholders(1);
    }
}

void put_utf8(std::uint8_t c) {
    if (pending_lead < 0) {
        put_single(c);
        return;
    }
    const char pair[2] = {static_cast<char>(pending_lead), static_cast<char>(c)};
    pending_lead = -1;
    if (is_trail(c)) {
        if (!put_converted(pair, 2)) placeholders(2);
        return;
    }
    placeholders(1);  // the lead byte alone; the byte after it stands by itself
    put_single(c);
}

}  // namespace

void console_init() {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    terminal = isatty(STDOUT_FILENO) == 1;
    error_terminal = isatty(STDERR_FILENO) == 1;
    const std::string locale = locale_name();
    utf8 = terminal && names_any(locale, {"UTF-8", "UTF8"});
    sjis_terminal = terminal && names_any(locale, {"SJIS", "SHIFT_JIS", "SHIFT-JIS", "CP932", "PCK"});
    if (utf8) open_conversion();
}

bool console_is_terminal() { return terminal; }

void console_clear_line() {
    if (terminal) std::printf("%s", CLEAR_LINE);
}

void console_break_line() {
    if (terminal) {
        (void)!write(STDOUT_FILENO, "\n", 1);
    } else if (status_shown != 0) {
        (void)!write(STDERR_FILENO, "\n", 1);  // the status line has the screen alone
    }
}

void error_write(const char* text, std::size_t length) { (void)!write(STDERR_FILENO, text, length); }

void progress_feed_write(int fd, const char* text, std::size_t length) { (void)!write(fd, text, length); }

void print_screen_clear() {
    std::printf("%s", SCREEN_CLEAR);
    if (terminal) std::printf("%s", CURSOR_HOME);
    if (terminal && error_terminal && !notice.empty()) error_write(notice.data(), notice.size());
}

void console_notice(const char* text) {
    notice = text;
    error_write(notice.data(), notice.size());
}

void status_show(const char* text) {
    if (!error_terminal) return;
    std::string line = status_shown != 0 || !terminal ? "\r" : "\n\r";
    line += text;
    line += "\x1b[K";
    error_write(line.data(), line.size());
    status_shown = 1;
}

void status_clear() {
    if (status_shown == 0) return;
    error_write(CLEAR_LINE, std::strlen(CLEAR_LINE));
    status_shown = 0;
}

void print_text_byte(std::uint8_t c) {
    if (!terminal) {
        std::printf("%c", c);
        return;
    }
    if (!utf8) {
        // Bytes above ASCII could be controls to a terminal of another set.
        const bool shown = !is_control(c) && (c < 0x80 || sjis_terminal);
        std::putchar(shown ? static_cast<char>(c) : PLACEHOLDER_ASCII);
        return;
    }
    put_utf8(c);
}

unsigned console_columns() {
    if (!console_is_terminal()) return 0;
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col != 0) return size.ws_col;
    const char* set = std::getenv("COLUMNS");
    return set != nullptr && std::atoi(set) > 0 ? static_cast<unsigned>(std::atoi(set)) : 80;
}

std::string text_as_utf8(const std::uint8_t* bytes, std::size_t length) {
    open_conversion();
    std::string text;
    std::string* const before = sink;
    const int lead_before = pending_lead;
    sink = &text;
    pending_lead = -1;
    for (std::size_t i = 0; i < length; ++i) put_utf8(bytes[i]);
    if (pending_lead >= 0) placeholders(1);
    sink = before;
    pending_lead = lead_before;
    return text;
}

void print_text_end() {
    if (pending_lead >= 0) placeholders(1);
    pending_lead = -1;
}

bool console_error_is_terminal() { return error_terminal; }

bool console_input_is_terminal() { return isatty(STDIN_FILENO) == 1; }
