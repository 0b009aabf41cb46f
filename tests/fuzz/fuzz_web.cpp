// Fuzz target: what the web page's server makes of the parts of a request
// and of the listing it reads the card's view from. The input is lines: a
// Host header, an Origin header, a block's text, an upload's file name, a
// token, and the rest a listing of JSON lines. Every judgement keeps its
// promise: an allowed Host names the port, a block is 1 to 15, a kept
// upload name has no separator and is a save's name, a download name has
// nothing a header or a file system cannot take, and the view's JSON is
// always JSON.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "web/card_view.h"
#include "web/guard.h"

namespace {

constexpr unsigned PORT = 8650;

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (parts.size() < 5) {
        const std::size_t end = input.find('\n', at);
        parts.push_back(input.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) {
            at = input.size();
            break;
        }
        at = end + 1;
    }
    parts.resize(5);
    const std::string& host = parts[0];
    if (web_host_allowed(host, PORT)) check(host.size() > 5 && host.compare(host.size() - 5, 5, ":8650") == 0);
    (void)web_origin_allowed(parts[1], host);
    (void)web_is_loopback(host);
    const unsigned block = web_block(parts[2]);
    check(block == 0 || (block >= FIRST_DATA_BLOCK && block <= LAST_DATA_BLOCK));
    const std::string kept = web_upload_name(parts[3]);
    check(kept.empty() || (kept == parts[3] && kept.find_first_of("/\\") == std::string::npos && kept[0] != '.'));
    for (const char c : web_download_name(parts[3]))
        check(static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '/' && c != '\\' && c != ';');
    check(!web_token_matches(parts[4], "") && (parts[4].empty() || web_token_matches(parts[4], parts[4])));
    (void)web_format(FORMAT_SAVE, parts[2]);
    CardView view;
    std::string error;
    if (card_view_from_listing(input.substr(at), &view, &error)) {
        check(view.read);
        check(nlohmann::json::accept(card_view_json(view)));
    }
    return 0;
}
