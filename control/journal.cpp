// The journal's file.
//
// A journal file, little-endian: "QORJRNL" and its version byte; the time
// (8 bytes); the link, the verb and the journal it undoes (each 2 bytes of
// length and the text); the number of frames (4 bytes); each frame's
// address (2 bytes), old bytes and new bytes; then the CRC-32 of all
// before it. It is named TIME-NNN-VERB.open while its verb runs (NNN
// counts the journals of one second) and renamed TIME-NNN-VERB.journal
// when the verb completes; FILE.written beside an open
// one counts the frames written so far, for the word on a cut-off verb.
#include "control/journal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "control/library.h"
#include "host/files.h"
#include "saves/formats.h"

namespace {

constexpr char MAGIC[] = "QORJRNL";
constexpr std::uint8_t VERSION = 1;
constexpr const char* OPEN_SUFFIX = ".open";
constexpr const char* DONE_SUFFIX = ".journal";
constexpr const char* WRITTEN_SUFFIX = ".written";
constexpr std::size_t FRAME_RECORD = 2 + 2 * FRAME_BYTES;

// Little-endian numbers and texts into and out of a file's bytes.
void put(std::vector<std::uint8_t>* out, unsigned long long value, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) out->push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
void put_text(std::vector<std::uint8_t>* out, const std::string& text) {
    put(out, text.size(), 2);
    out->insert(out->end(), text.begin(), text.end());
}

struct Reader {
    const std::vector<std::uint8_t>& bytes;
    std::size_t at = 0;
    bool short_file = false;
    unsigned long long number(unsigned n) {
        if (at + n > bytes.size()) {
            short_file = true;
            return 0;
        }
        unsigned long long v = 0;
        for (unsigned i = 0; i < n; ++i) v |= static_cast<unsigned long long>(bytes[at + i]) << (8 * i);
        at += n;
        return v;
    }
    std::string text() {
        const auto n = static_cast<std::size_t>(number(2));
        if (at + n > bytes.size()) {
            short_file = true;
            return "";
        }
        std::string t(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + n));
        at += n;
        return t;
    }
};

std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFU;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
    }
    return ~crc;
}

}  // namespace

bool journal_write(Journal* journal, std::string* why) {
    const std::string folder = library_folder();
    if (!host_make_directories(folder.c_str())) {
        *why = folder + ": " + host_file_error();
        return false;
    }
    journal->time = static_cast<long long>(std::time(nullptr));
    std::string verb_word = journal->verb.substr(0, journal->verb.find(' '));
    // One name a journal, in the order they were made however many a second
    // makes: TIME-NNN-VERB, NNN above every other of that second.
    journal->file = library_next_stamp(journal->time) + "-" + verb_word;
    std::vector<std::uint8_t> out(MAGIC, MAGIC + sizeof MAGIC - 1);
    out.push_back(VERSION);
    put(&out, static_cast<unsigned long long>(journal->time), 8);
    put_text(&out, journal->link);
    put_text(&out, journal->verb);
    put_text(&out, journal->undoes);
    put(&out, journal->frames.size(), 4);
    for (const JournalFrame& f : journal->frames) {
        put(&out, f.address, 2);
        out.insert(out.end(), f.old_bytes, f.old_bytes + FRAME_BYTES);
        out.insert(out.end(), f.new_bytes, f.new_bytes + FRAME_BYTES);
    }
    put(&out, crc32(out.data(), out.size()), 4);
    const std::string path = in_library(journal->file + OPEN_SUFFIX);
    std::string error;
    if (!write_whole_file(path, out, false, &error)) {
        *why = path + ": " + error;
        return false;
    }
    journal->file += OPEN_SUFFIX;
    return true;
}

void journal_note_written(const Journal& journal, unsigned frames) {
    const std::uint8_t count[4] = {static_cast<std::uint8_t>(frames), static_cast<std::uint8_t>(frames >> 8),
                                   static_cast<std::uint8_t>(frames >> 16), static_cast<std::uint8_t>(frames >> 24)};
    (void)host_append(in_library(journal.file + WRITTEN_SUFFIX).c_str(), count, sizeof count);
}

void journal_done(const Journal& journal) {
    if (!ends_with(journal.file, OPEN_SUFFIX)) return;
    const std::string base = journal.file.substr(0, journal.file.size() - std::strlen(OPEN_SUFFIX));
    (void)host_rename(in_library(journal.file).c_str(), in_library(base + DONE_SUFFIX).c_str());
    (void)host_remove(in_library(journal.file + WRITTEN_SUFFIX).c_str());
}

bool journal_read(const std::string& file, Journal* journal, std::string* why) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!read_whole_file(in_library(file), &bytes, &error)) {
        *why = "cannot be read: " + error;
        return false;
    }
    if (bytes.size() < sizeof MAGIC || std::memcmp(bytes.data(), MAGIC, sizeof MAGIC - 1) != 0) {
        *why = "not a journal of qor";
        return false;
    }
    if (bytes[sizeof MAGIC - 1] != VERSION) {
        *why = "a journal of another version (" + std::to_string(bytes[sizeof MAGIC - 1]) + "; this qor reads " +
               std::to_string(VERSION) + ")";
        return false;
    }
    if (bytes.size() < sizeof MAGIC + 4 || crc32(bytes.data(), bytes.size() - 4) !=
                                               static_cast<std::uint32_t>(Reader{bytes, bytes.size() - 4}.number(4))) {
        *why = "cut short or spoilt (its checksum does not match)";
        return false;
    }
    Reader r{bytes, sizeof MAGIC};
    *journal = Journal{};
    journal->file = file;
    journal->time = static_cast<long long>(r.number(8));
    journal->link = r.text();
    journal->verb = r.text();
    journal->undoes = r.text();
    const auto count = static_cast<std::size_t>(r.number(4));
    if (r.short_file || count > CARD_FRAMES || r.at + count * FRAME_RECORD + 4 != bytes.size()) {
        *why = "cut short or spoilt (its frames do not fill it)";
        return false;
    }
    journal->frames.resize(count);
    for (JournalFrame& f : journal->frames) {
        f.address = static_cast<FrameAddress>(r.number(2));
        std::memcpy(f.old_bytes, bytes.data() + r.at, FRAME_BYTES);
        std::memcpy(f.new_bytes, bytes.data() + r.at + FRAME_BYTES, FRAME_BYTES);
        r.at += 2 * FRAME_BYTES;
        if (f.address >= CARD_FRAMES) {
            *why = "spoilt (it names frame " + std::to_string(f.address) + ")";
            return false;
        }
    }
    journal->done = ends_with(file, DONE_SUFFIX);
    std::vector<std::uint8_t> written;
    if (!journal->done && library_read(file + WRITTEN_SUFFIX, &written) && written.size() >= 4) {
        Reader w{written, written.size() - 4};
        journal->written = static_cast<unsigned>(w.number(4));
    }
    return true;
}

std::vector<Journal> journals_in_library(std::vector<std::string>* refused, bool open_only) {
    std::vector<Journal> journals;
    for (const std::string& name : host_directory_names(library_folder().c_str())) {
        if (!ends_with(name, OPEN_SUFFIX) && (open_only || !ends_with(name, DONE_SUFFIX))) continue;
        Journal j;
        std::string why;
        if (journal_read(name, &j, &why)) {
            journals.push_back(std::move(j));
        } else {
            refused->push_back(in_library(name) + ": " + why);
        }
    }
    // Newest first; at one second, the later number.
    std::sort(journals.begin(), journals.end(), [](const Journal& a, const Journal& b) {
        return a.time != b.time ? a.time > b.time : library_sequence_of(a.file) > library_sequence_of(b.file);
    });
    return journals;
}

void journals_prune(const std::string& link) {
    std::vector<std::string> refused;
    unsigned kept = 0;
    for (const Journal& j : journals_in_library(&refused, false)) {
        if (j.link != link || !j.done) continue;
        if (++kept > JOURNALS_KEPT) (void)host_remove(in_library(j.file).c_str());
    }
}
