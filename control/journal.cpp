// The journal of the command line's write verbs, the plan that fills it,
// and the library folder that keeps journals and card backups.
//
// A journal file, little-endian: "QORJRNL" and its version byte; the time
// (8 bytes); the link, the verb and the journal it undoes (each 2 bytes of
// length and the text); the number of frames (4 bytes); each frame's
// address (2 bytes), old bytes and new bytes; then the CRC-32 of all
// before it. It is named TIME-NNN-VERB.open while its verb runs (NNN
// counts the journals of one second) and renamed TIME-NNN-VERB.journal
// when the verb completes; FILE.written beside an open
// one counts the frames written so far, for the word on a cut-off verb.
// A backup is card-TIME-NNN-HASH.mcr (the raw image), with the card it
// came from in card-TIME-NNN-HASH.mcr.link; NNN orders the journals and
// backups of one second.
#include "control/journal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/files.h"
#include "link/backend.h"
#include "link/frame.h"
#include "link/session.h"
#include "saves/formats.h"
#include "saves/games.h"

namespace {

constexpr char MAGIC[] = "QORJRNL";
constexpr std::uint8_t VERSION = 1;
constexpr const char* OPEN_SUFFIX = ".open";
constexpr const char* DONE_SUFFIX = ".journal";
constexpr const char* WRITTEN_SUFFIX = ".written";
constexpr const char* LINK_SUFFIX = ".link";
constexpr std::size_t FRAME_RECORD = 2 + 2 * FRAME_BYTES;

// The plan's record: every write, in order, and the frames read so far.
struct Plan {
    const Backend* real = nullptr;
    std::vector<JournalFrame> writes;  // each frame once, at its last write
    std::vector<std::uint8_t> read_known;
    std::vector<std::uint8_t> read_bytes;
    bool last_was_read = false;
};
Plan verb_plan;

JournalFrame* planned(Plan& plan, FrameAddress address) {
    for (JournalFrame& f : plan.writes) {
        if (f.address == address) return &f;
    }
    return nullptr;
}

Attempt plan_read(void* state, FrameAddress address, std::uint8_t* frame) {
    Plan& plan = *static_cast<Plan*>(state);
    if (const JournalFrame* f = planned(plan, address)) {
        std::memcpy(frame, f->new_bytes, FRAME_BYTES);
        plan.last_was_read = false;
        return ATTEMPT_GOOD;
    }
    const Attempt result = backend_read(*plan.real, address, frame);
    plan.last_was_read = true;
    if (result.result == ATTEMPT_GOOD && address < CARD_FRAMES) {
        plan.read_known[address] = 1;
        std::memcpy(plan.read_bytes.data() + address * FRAME_BYTES, frame, FRAME_BYTES);
    }
    return result;
}

Attempt plan_write(void* state, FrameAddress address, const std::uint8_t* frame) {
    Plan& plan = *static_cast<Plan*>(state);
    // A frame written again moves to the place of its last write.
    JournalFrame f{};
    if (const JournalFrame* earlier = planned(plan, address)) {
        f = *earlier;
        plan.writes.erase(plan.writes.begin() + (earlier - plan.writes.data()));
    }
    f.address = address;
    std::memcpy(f.new_bytes, frame, FRAME_BYTES);
    plan.writes.push_back(f);
    plan.last_was_read = false;
    return ATTEMPT_GOOD;
}

void plan_pause(void* state, std::uint8_t milliseconds) {
    const Plan& plan = *static_cast<const Plan*>(state);
    if (plan.last_was_read) backend_pause(*plan.real, milliseconds);  // a written frame went nowhere
}

Backend planning{"plan", "the plan of a write verb", false, &verb_plan, nullptr, plan_read, plan_write, plan_pause};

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

// A 64-bit FNV-1a of a card's bytes, for a backup's name.
std::uint64_t content_hash(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ULL;
    return h;
}

std::string stamp(long long time) { return local_time_text(time, "%Y%m%d-%H%M%S"); }

// The time a stamp names, or 0.
long long stamp_time(const std::string& text) {
    if (text.size() != 15 || text[8] != '-') return 0;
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

bool ends_with(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

std::string in_library(const std::string& name) { return library_folder() + "/" + name; }

// A library file read whole, by the one whole-file reader of saves and cards.
bool read_file(const std::string& path, std::vector<std::uint8_t>* bytes) {
    std::string ignored;
    return read_whole_file(path, bytes, &ignored);
}

// The next number of the second `second` in the library: journals are
// TIME-NNN-VERB and backups card-TIME-NNN-HASH.mcr, NNN in the order they
// were made.
unsigned next_sequence(const std::string& folder, const std::string& second) {
    unsigned sequence = 1;
    for (std::string name : host_directory_names(folder.c_str())) {
        if (name.rfind("card-", 0) == 0) name = name.substr(5);
        if (name.rfind(second + "-", 0) != 0 || name.size() < second.size() + 4) continue;
        const unsigned n = static_cast<unsigned>(std::strtoul(name.c_str() + second.size() + 1, nullptr, 10));
        sequence = std::max(sequence, n + 1);
    }
    return sequence;
}

// The number a name carries after its time, or 0.
unsigned sequence_of(std::string name) {
    if (name.rfind("card-", 0) == 0) name = name.substr(5);
    return name.size() > 19 && name[15] == '-' ? static_cast<unsigned>(std::strtoul(name.c_str() + 16, nullptr, 10))
                                               : 0;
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

std::string journal_link(const std::string& chosen) {
    if (std::strcmp(link_session().backend->name, "sim") != 0) return chosen;
    const char* card = std::getenv("QOR_CARD");
    return "sim:" + host_absolute(card != nullptr && *card != '\0' ? card : "card.mcr");
}

void plan_begin() {
    verb_plan = Plan{};
    verb_plan.read_known.assign(CARD_FRAMES, 0);
    verb_plan.read_bytes.assign(CARD_BYTES, 0);
    verb_plan.real = link_swap_backend(&planning, true);
}

std::vector<JournalFrame> plan_end(std::vector<bool>* old_known) {
    link_swap_backend(verb_plan.real, false);
    old_known->clear();
    for (JournalFrame& f : verb_plan.writes) {
        const bool known = f.address < CARD_FRAMES && verb_plan.read_known[f.address] != 0;
        if (known) std::memcpy(f.old_bytes, verb_plan.read_bytes.data() + f.address * FRAME_BYTES, FRAME_BYTES);
        old_known->push_back(known);
    }
    std::vector<JournalFrame> writes = std::move(verb_plan.writes);
    verb_plan = Plan{};
    return writes;
}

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
    const std::string second = stamp(journal->time);
    const unsigned sequence = next_sequence(folder, second);
    char number[8];
    std::snprintf(number, sizeof number, "%03u", sequence);
    journal->file = second + "-" + number + "-" + verb_word;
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
    if (!output_begin(path.c_str())) {
        *why = path + ": " + host_file_error();
        return false;
    }
    output_write(out.data(), out.size());
    if (!output_commit()) {
        *why = path + ": " + host_file_error();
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
    if (!journal->done && read_file(in_library(file + WRITTEN_SUFFIX), &written) && written.size() >= 4) {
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
        return a.time != b.time ? a.time > b.time : sequence_of(a.file) > sequence_of(b.file);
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

bool library_backup(const std::vector<std::uint8_t>& image, const std::string& link, std::string* path, bool* existed,
                    std::string* why) {
    const std::string folder = library_folder();
    if (!host_make_directories(folder.c_str())) {
        *why = folder + ": " + host_file_error();
        return false;
    }
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(content_hash(image)));
    for (const std::string& name : host_directory_names(folder.c_str())) {
        std::vector<std::uint8_t> held;
        if (name.rfind("card-", 0) == 0 && ends_with(name, std::string("-") + hash + ".mcr") &&
            read_file(in_library(name), &held) && held == image) {
            *path = in_library(name);
            *existed = true;
            return true;
        }
    }
    *existed = false;
    const std::string second = stamp(static_cast<long long>(std::time(nullptr)));
    char number[8];
    std::snprintf(number, sizeof number, "%03u", next_sequence(folder, second));
    *path = in_library("card-" + second + "-" + number + "-" + hash + ".mcr");
    const std::string link_path = *path + LINK_SUFFIX;
    const std::vector<std::uint8_t> link_bytes(link.begin(), link.end());
    if (!output_begin(link_path.c_str())) {
        *why = link_path + ": " + host_file_error();
        return false;
    }
    output_write(link_bytes.data(), link_bytes.size());
    if (!output_commit()) {
        *why = link_path + ": " + host_file_error();
        return false;
    }
    if (!output_begin_card(path->c_str())) {
        *why = *path + ": " + host_file_error();
        return false;
    }
    output_write(image.data(), image.size());
    if (!output_commit()) {
        *why = *path + ": " + host_file_error();
        return false;
    }
    return true;
}

std::vector<LibraryEntry> library_entries(std::vector<std::string>* refused) {
    std::vector<LibraryEntry> entries;
    for (const Journal& j : journals_in_library(refused, false)) {
        entries.push_back({j.file,
                           "journal",
                           j.link,
                           j.verb,
                           j.done ? "done" : "cut off",
                           j.time,
                           static_cast<unsigned>(j.frames.size()),
                           {}});
    }
    for (const std::string& name : host_directory_names(library_folder().c_str())) {
        if (name.rfind("card-", 0) != 0 || !ends_with(name, ".mcr")) continue;
        LibraryEntry e{name, "backup", "", "", "", 0, CARD_FRAMES, {}};
        std::vector<std::uint8_t> bytes;
        if (read_file(in_library(name + LINK_SUFFIX), &bytes)) e.link.assign(bytes.begin(), bytes.end());
        if (name.size() > 20) e.time = stamp_time(name.substr(5, 15));
        Card card;
        if (read_file(in_library(name), &bytes) && bytes.size() == CARD_BYTES) {
            card.image = bytes;
            std::vector<std::string> broken;
            for (const Save& s : card_saves(card, &broken)) e.saves.push_back(save_name(s));
        } else {
            refused->push_back(in_library(name) + ": not a whole card image");
            continue;
        }
        entries.push_back(e);
    }
    std::sort(entries.begin(), entries.end(), [](const LibraryEntry& a, const LibraryEntry& b) {
        return a.time != b.time ? a.time > b.time : sequence_of(a.file) > sequence_of(b.file);
    });
    return entries;
}
