// The web server's judgement of a request's parts, before anything runs.
#include "web/guard.h"

#include "base/settings.h"
#include "saves/model.h"

namespace {

// Judges single parts of a request from strings alone and keeps no state between calls. The Host
// and loopback checks share is_ipv4, and the block and octet checks share decimal_of. A refused
// part comes back as false, 0, null or an empty string, which the caller must test before using
// the result.
constexpr unsigned OCTETS = 4;
constexpr unsigned MOST_OCTET = 255;

bool is_ipv4(const std::string& text) {
    unsigned parts = 0;
    std::size_t at = 0;
    // The position may equal the size, so a trailing dot still gives a last, empty part: "1.2.3."
    // is cut into "1", "2", "3" and "".
    while (at <= text.size()) {
        const std::size_t dot = text.find('.', at);
        const std::string part = text.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
        unsigned long long octet = 0;
        if (part.size() > 3 || !decimal_of(part, MOST_OCTET, &octet)) return false;
        ++parts;
        if (dot == std::string::npos) break;
        at = dot + 1;
    }
    return parts == OCTETS;
}

bool is_ipv6(const std::string& text) {
    return !text.empty() && text.find(':') != std::string::npos &&
           text.find_first_not_of("0123456789abcdefABCDEF:.") == std::string::npos;
}

}  // namespace

bool web_token_matches(const std::string& given, const std::string& token) {
    if (given.size() != token.size() || token.empty()) return false;
    unsigned char differ = 0;
    // Gathers every difference instead of stopping at the first, so the time taken does not tell
    // how many leading characters fit.
    for (std::size_t i = 0; i < token.size(); ++i) differ |= static_cast<unsigned char>(given[i] ^ token[i]);
    return differ == 0;
}

bool web_host_allowed(const std::string& host, unsigned port) {
    // The last colon parts name from port, since an IPv6 literal has colons of its own:
    // "[::1]:8080" gives "[::1]" and "8080".
    const std::size_t colon = host.rfind(':');
    if (colon == std::string::npos || port > MOST_TCP_PORT) return false;
    const std::string name = host.substr(0, colon);
    const std::string given_port = host.substr(colon + 1);
    if (given_port != std::to_string(port)) return false;  // as a browser writes it
    if (name == "localhost" || is_ipv4(name)) return true;
    return name.size() > 2 && name.front() == '[' && name.back() == ']' && is_ipv6(name.substr(1, name.size() - 2));
}

bool web_origin_allowed(const std::string& origin, const std::string& host) {
    // The whole text must match, so an Origin of "null" is refused.
    return origin.empty() || origin == "http://" + host;
}

bool web_is_loopback(const std::string& address) {
    // The is_ipv4 test keeps a name such as "127.example" from passing by its prefix.
    return address == "localhost" || address == "::1" || (is_ipv4(address) && address.rfind("127.", 0) == 0);
}

unsigned web_block(const std::string& text) {
    unsigned long long n = 0;
    // "16" is out of range and "007" too long; both give 0.
    if (text.size() > 2 || !decimal_of(text, LAST_DATA_BLOCK, &n) || n < FIRST_DATA_BLOCK) return 0;
    return static_cast<unsigned>(n);
}

std::string web_format_word(const Format& format) {
    const std::string extensions = format.extensions;
    if (extensions.empty()) return format.name;
    return extensions.substr(1,
                             extensions.find(' ') == std::string::npos ? std::string::npos : extensions.find(' ') - 1);
}

const Format* web_format(FormatKind kind, const std::string& word) {
    for (const Format* f : formats_written(kind)) {
        if (web_format_word(*f) == word) return f;
    }
    return nullptr;
}

std::string web_upload_name(const std::string& file_name) {
    if (!save_name_fault(file_name).empty()) return "";
    if (file_name.find_first_of("/\\") != std::string::npos) return "";
    return file_name;  // a save's name begins with 'B': never "." or ".."
}

std::string web_download_name(const std::string& name) {
    std::string file = file_name_for(name);
    for (char& c : file) {
        if (c == '"' || c == ';' || c == '%' || c == ':' || c == '*' || c == '?' || c == '<' || c == '>' || c == '|')
            c = '_';
    }
    return file;
}
