// The table of formats. Order matters only for recognition: a one-block
// soft file and a one-block MCS file are the same bytes (a directory frame
// and one block), and such a file is taken as MCS, the same save either
// way; the soft file takes only files of two records or more.
#include "saves/formats.h"

#include <algorithm>
#include <cstring>

#include "card/layout.h"
#include "host/files.h"

namespace {

// The first entry that recognises a file wins, so the two save formats told by size alone stand
// after those that also look at bytes.
const Format* const FORMATS[] = {&FORMAT_RAW_CARD, &FORMAT_GME, &FORMAT_VGS, &FORMAT_VMP,     &FORMAT_PSV,
                                 &FORMAT_SOFT,     &FORMAT_MCS, &FORMAT_PSX, &FORMAT_RAW_SAVE};

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

}  // namespace

bool bytes_at(const Bytes& file, std::size_t at, const char* text) {
    const std::size_t length = std::strlen(text);
    // The size is tested first, so the comparison stays inside the file.
    return file.size() >= at + length && std::memcmp(file.data() + at, text, length) == 0;
}

bool read_whole_file(const std::string& path, Bytes* bytes, std::string* error) {
    constexpr long long MAX_FILE_BYTES = 1 << 20;  // far above the largest card container
    if (!input_open(path.c_str())) {
        *error = host_file_error();
        return false;
    }
    const long long size = input_size();
    // Tested before the buffer is sized, so an oversized file costs no memory; exactly 1,048,576
    // bytes still pass.
    if (size > MAX_FILE_BYTES) {
        input_close();
        *error = "too large for a save or a card";
        return false;
    }
    bytes->resize(static_cast<std::size_t>(size));
    const std::size_t got = input_read(bytes->data(), bytes->size());
    input_close();
    // After a short read the buffer keeps its full size with an unread tail, so callers must not
    // use it on false.
    if (got != bytes->size()) {
        *error = "could not be read whole";
        return false;
    }
    return true;
}

bool write_whole_file(const std::string& path, const Bytes& bytes, bool card, std::string* error) {
    const bool begun = card ? output_begin_card(path.c_str()) : output_begin(path.c_str());
    if (begun) output_write(bytes.data(), bytes.size());
    if (!begun || !output_commit()) {
        *error = host_file_error();
        return false;
    }
    return true;
}

std::string base_name(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

const Format* format_of_content(const Bytes& file) {
    for (const Format* f : FORMATS)
        if (f->recognises(file)) return f;
    return nullptr;
}

const Format* format_named(const std::string& name) {
    for (const Format* f : FORMATS)
        if (name == f->name) return f;
    return nullptr;
}

const Format* format_for_output(const std::string& path) {
    const std::string base = base_name(path);
    const std::size_t dot = base.find_last_of('.');
    // A name whose only dot comes first, such as ".mcs", counts as having no extension. Dots in
    // directory names were dropped with base_name.
    if (dot == std::string::npos || dot == 0) return &FORMAT_RAW_SAVE;
    const std::string extension = lower(base.substr(dot));
    for (const Format* f : FORMATS) {
        // The spaces at both ends make only whole entries match: ".mc" is not found inside ".mcr".
        // The raw save's empty list matches no extension.
        const std::string list = std::string(" ") + f->extensions + " ";
        if (list.find(" " + extension + " ") != std::string::npos) return f;
    }
    return nullptr;
}

bool card_behind_header(const Bytes& file, std::size_t header, Card* card) {
    // Nothing is checked here: the file must hold header + CARD_BYTES bytes, which the exact size
    // tests of the raw card, VGS and VMP recognisers ensure.
    card->image.assign(file.begin() + static_cast<long>(header), file.begin() + static_cast<long>(header + CARD_BYTES));
    card->blocks_present = BLOCKS;
    return true;
}

void header_then_card(const Card& card, const char* mark, std::size_t header, Bytes* out) {
    out->assign(header, 0);
    // The mark ends at its first NUL and must fit within `header` bytes.
    std::copy(mark, mark + std::strlen(mark), out->begin());
    out->insert(out->end(), card.image.begin(), card.image.end());
}

std::uint32_t number_at(const Bytes& file, std::size_t at, std::size_t bytes) {
    std::uint32_t value = 0;
    // Bytes past the file's end count as zero, and `bytes` may be at most 4, the width of the
    // result. The bytes 00 20 00 00 give 0x2000, or 8,192.
    for (std::size_t i = 0; i < bytes && at + i < file.size(); ++i)
        value |= static_cast<std::uint32_t>(file[at + i]) << (8 * i);
    return value;
}

bool starts_with_directory_frame(const Bytes& file) {
    return file.size() >= FRAME_BYTES && state_in_use(file[DIR_STATE]);
}

std::vector<const Format*> formats_written(FormatKind kind) {
    std::vector<const Format*> written;
    for (const Format* f : FORMATS) {
        const bool writable = kind == FORMAT_CARD ? f->write_card != nullptr : f->write_save != nullptr;
        if (f->kind == kind && writable) written.push_back(f);
    }
    return written;
}

std::string format_extensions(FormatKind kind) {
    std::string list;
    for (const Format* f : formats_written(kind)) {
        if (*f->extensions == '\0') continue;
        std::string extensions = f->extensions;
        for (std::size_t at = extensions.find(' '); at != std::string::npos; at = extensions.find(' ', at + 2))
            extensions.replace(at, 1, ", ");
        list += (list.empty() ? "" : ", ") + extensions;
    }
    return list;
}

std::string format_names() {
    std::string names;
    for (const Format* f : FORMATS) names += (names.empty() ? "" : ", ") + std::string(f->name);
    return names;
}
