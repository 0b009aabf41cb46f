// The library's folder, its file names and its backups.
#include "control/library.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "card/layout.h"
#include "host/files.h"
#include "saves/formats.h"

namespace {

constexpr const char* LINK_SUFFIX = ".link";
constexpr const char* LABEL_SUFFIX = ".label";
constexpr const char* CHAIN_SUFFIX = ".chain";
constexpr const char* BACKUP_PREFIX = "card-";
constexpr std::size_t STAMP_CHARS = 15;  // "20270103-220602"

// A 64-bit FNV-1a of a card's bytes, for a backup's name.
std::uint64_t content_hash(const std::vector<std::uint8_t>& bytes) { return fnv1a_64(bytes.data(), bytes.size()); }

std::string stamp(long long time) { return local_time_text(time, "%Y%m%d-%H%M%S"); }

// The time a stamp names, or 0.
long long stamp_time(const std::string& text) {
    if (text.size() != STAMP_CHARS || text[8] != '-') return 0;
    int f[6];
    const int at[6] = {0, 4, 6, 9, 11, 13};
    const int length[6] = {4, 2, 2, 2, 2, 2};
    for (int i = 0; i < 6; ++i) {
        f[i] = 0;
        for (int k = 0; k < length[i]; ++k) {
            const char c = text[static_cast<std::size_t>(at[i]) + static_cast<std::size_t>(k)];
            if (c < '0' || c > '9') return 0;
            f[i] = f[i] * 10 + (c - '0');
        }
    }
    std::tm when{};
    when.tm_year = f[0] - 1900;
    when.tm_mon = f[1] - 1;
    when.tm_mday = f[2];
    when.tm_hour = f[3];
    when.tm_min = f[4];
    when.tm_sec = f[5];
    when.tm_isdst = -1;
    return static_cast<long long>(std::mktime(&when));
}

std::string without_prefix(std::string name) {
    if (name.rfind(BACKUP_PREFIX, 0) == 0) name = name.substr(std::char_traits<char>::length(BACKUP_PREFIX));
    return name;
}

}  // namespace

std::string local_time_text(long long time, const char* format) {
    const std::time_t t = static_cast<std::time_t>(time);
    const std::tm* local = std::localtime(&t);
    char text[32] = "";
    if (local != nullptr) std::strftime(text, sizeof text, format, local);
    return text;
}

std::string library_folder() {
    const char* set = std::getenv("QOR_LIBRARY");
    if (set != nullptr && *set != '\0') return set;
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && *data != '\0') return std::string(data) + "/qor";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : ".") + "/.local/share/qor";
}

std::string in_library(const std::string& name) { return library_folder() + "/" + name; }

bool ends_with(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

bool library_read(const std::string& name, std::vector<std::uint8_t>* bytes) {
    std::string ignored;
    return read_whole_file(in_library(name), bytes, &ignored);
}

std::string library_next_stamp(long long time) {
    const std::string second = stamp(time);
    unsigned sequence = 1;
    for (const std::string& listed : host_directory_names(library_folder().c_str())) {
        const std::string name = without_prefix(listed);
        if (name.rfind(second + "-", 0) != 0 || name.size() < second.size() + 4) continue;
        const unsigned n = static_cast<unsigned>(std::strtoul(name.c_str() + second.size() + 1, nullptr, 10));
        sequence = std::max(sequence, n + 1);
    }
    char number[8];
    std::snprintf(number, sizeof number, "%03u", sequence);
    return second + "-" + number;
}

unsigned library_sequence_of(std::string name) {
    name = without_prefix(name);
    return name.size() > STAMP_CHARS + 4 && name[STAMP_CHARS] == '-'
               ? static_cast<unsigned>(std::strtoul(name.c_str() + STAMP_CHARS + 1, nullptr, 10))
               : 0;
}

long long library_time_of(const std::string& name) {
    const std::string bare = without_prefix(name);
    return bare.size() > STAMP_CHARS ? stamp_time(bare.substr(0, STAMP_CHARS)) : 0;
}

bool library_backup(const std::vector<std::uint8_t>& image, const BackupOf& of, std::string* path, bool* existed,
                    std::string* why) {
    const std::string& label = of.label;
    const std::string folder = library_folder();
    if (!host_make_directories(folder.c_str())) {
        *why = folder + ": " + host_file_error();
        return false;
    }
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(content_hash(image)));
    for (const std::string& name : host_directory_names(folder.c_str())) {
        std::vector<std::uint8_t> held;
        if (name.rfind(BACKUP_PREFIX, 0) == 0 && ends_with(name, std::string("-") + hash + ".mcr") &&
            library_read(name, &held) && held == image) {
            *path = in_library(name);
            *existed = true;
            std::string error;
            if (!label.empty() &&
                !write_whole_file(*path + LABEL_SUFFIX, Bytes(label.begin(), label.end()), false, &error)) {
                *why = *path + LABEL_SUFFIX + ": " + error;
                return false;
            }
            return true;
        }
    }
    *existed = false;
    *path = in_library(BACKUP_PREFIX + library_next_stamp(static_cast<long long>(std::time(nullptr))) + "-" + hash +
                       ".mcr");
    const std::string link_path = *path + LINK_SUFFIX;
    std::string error;
    if (!write_whole_file(link_path, Bytes(of.link.begin(), of.link.end()), false, &error) ||
        (!of.chain.empty() &&
         !write_whole_file(*path + CHAIN_SUFFIX, Bytes(of.chain.begin(), of.chain.end()), false, &error))) {
        *why = link_path + ": " + error;
        return false;
    }
    if (!label.empty() && !write_whole_file(*path + LABEL_SUFFIX, Bytes(label.begin(), label.end()), false, &error)) {
        *why = *path + LABEL_SUFFIX + ": " + error;
        return false;
    }
    if (!write_whole_file(*path, image, true, &error)) {
        *why = *path + ": " + error;
        return false;
    }
    return true;
}

std::vector<LibraryBackup> library_backups(std::vector<std::string>* refused) {
    std::vector<LibraryBackup> backups;
    for (const std::string& name : host_directory_names(library_folder().c_str())) {
        if (name.rfind(BACKUP_PREFIX, 0) != 0 || !ends_with(name, ".mcr")) continue;
        LibraryBackup b;
        b.file = name;
        std::vector<std::uint8_t> bytes;
        if (library_read(name + LINK_SUFFIX, &bytes)) b.link.assign(bytes.begin(), bytes.end());
        if (library_read(name + LABEL_SUFFIX, &bytes)) b.label.assign(bytes.begin(), bytes.end());
        if (library_read(name + CHAIN_SUFFIX, &bytes)) b.chain.assign(bytes.begin(), bytes.end());
        b.time = library_time_of(name);
        if (!library_read(name, &bytes) || bytes.size() != CARD_BYTES) {
            refused->push_back(in_library(name) + ": not a whole card image");
            continue;
        }
        b.card.image = bytes;
        backups.push_back(std::move(b));
    }
    // Numbered as they were made, the oldest 1.
    std::sort(backups.begin(), backups.end(), [](const LibraryBackup& a, const LibraryBackup& b) {
        return a.time != b.time ? a.time < b.time : library_sequence_of(a.file) < library_sequence_of(b.file);
    });
    for (std::size_t i = 0; i < backups.size(); ++i) backups[i].number = static_cast<unsigned>(i + 1);
    return backups;
}

bool library_backup_named(const std::string& what, std::string* path) {
    std::vector<std::string> refused;
    for (const LibraryBackup& b : library_backups(&refused)) {
        if (what == b.file || what == std::to_string(b.number)) {
            *path = in_library(b.file);
            return true;
        }
    }
    return false;
}
