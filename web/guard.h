// What a request to the web page's server may do, judged before anything
// runs: the token, the Host header (against DNS rebinding), the Origin of
// a request that changes something, the block a path names, the formats a
// download may take, and the name an upload may keep. Pure: no request
// reaches the file system or a verb's arguments but through these.
#pragma once

#include <cstddef>
#include <string>

#include "saves/formats.h"

// The token's length in bytes before it is written as hex.
constexpr std::size_t WEB_TOKEN_BYTES = 16;
// The most one uploaded file may hold (a DexDrive card, the largest of the
// formats, is 134,976 bytes), and the most files one import may carry.
constexpr std::size_t WEB_MOST_UPLOAD_BYTES = 256 * 1024;
constexpr std::size_t WEB_MOST_UPLOAD_FILES = LAST_DATA_BLOCK;
// The most a request body may hold: every upload of an import at its largest.
constexpr std::size_t WEB_MOST_BODY_BYTES = WEB_MOST_UPLOAD_BYTES * (WEB_MOST_UPLOAD_FILES + 1);

// Whether `given` is the token, compared in time that does not depend on
// where they first differ.
bool web_token_matches(const std::string& given, const std::string& token);
// Whether a Host header may reach this server on `port`: an address
// literal (IPv4, or IPv6 in brackets) or "localhost", with that port. A
// name that a foreign DNS server answers for never matches.
bool web_host_allowed(const std::string& host, unsigned port);
// Whether an Origin header fits the Host the request came to: absent, or
// "http://" and that host.
bool web_origin_allowed(const std::string& origin, const std::string& host);
// Whether an address to listen on is this machine's loopback.
bool web_is_loopback(const std::string& address);
// A data block 1 to 15 from its decimal text; 0 for anything else.
unsigned web_block(const std::string& text);
// The word a download names a format by: its first file extension without
// the dot ("mcs", "dat", "mcr"), or its name where it has none ("save", a
// raw save); and the writable format of `kind` a word names, or null.
std::string web_format_word(const Format& format);
const Format* web_format(FormatKind kind, const std::string& word);
// The name an uploaded raw save keeps on disk, which is its save's name:
// the upload's own file name where that is a save's name a file can carry
// (no separator, no leading dot); empty otherwise.
std::string web_upload_name(const std::string& file_name);
// A file name for a download's Content-Disposition: the save's name with
// what a header or a file system cannot take replaced.
std::string web_download_name(const std::string& name);
