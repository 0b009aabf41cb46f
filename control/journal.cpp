// The files of a card's history: steps and moves.
//
// A step's file, little-endian: "QORJRNL" and its version byte (2); the
// time (8 bytes); the link, the verb, the history's chain and the parent
// step (each 2 bytes of length and the text); the number of changes (2
// bytes), each a kind byte and the save's name and title as texts; the
// number of frames (4 bytes); each frame's address (2 bytes), old bytes and
// new bytes; then the CRC-32 of all before it. Version 1 (what earlier
// versions wrote: no chain, no parent, no changes, and a text for the
// journal an undo took back) is read as a step of the card's link alone.
// A move's file: "QORMOVE", version 1, the time, the step's stem and a
// byte (1 undo, 0 redo), with the CRC-32. Every number read is checked
// against the file that holds it; a count of written frames above the
// step's frames is no count.
#include "control/journal.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <random>

#include "base/hex.h"
#include "control/library.h"
#include "host/files.h"
#include "saves/formats.h"

namespace {

constexpr char MAGIC[] = "QORJRNL";
constexpr char MOVE_MAGIC[] = "QORMOVE";
constexpr std::size_t MAGIC_CHARS = sizeof MAGIC - 1;
constexpr std::uint8_t VERSION_UNDOES = 1;
constexpr std::uint8_t VERSION = 2;
constexpr std::uint8_t MOVE_VERSION = 1;
constexpr const char* MOVE_SUFFIX = ".move";
constexpr const char* WRITTEN_SUFFIX = ".written";
constexpr std::size_t FRAME_RECORD = 2 + 2 * FRAME_BYTES;
constexpr std::size_t MOST_CHANGES = 64;
constexpr std::size_t CHAIN_BYTES = 8;  // a card holds 15 saves; before and after, with room to spare

// The suffix of each state, in StepState's order.
constexpr const char* STATE_SUFFIX[] = {".open", ".journal", ".undone", ".redone", ".abandoned", ".dropped"};
constexpr const char* STATE_WORD[] = {"cut off", "done", "undone", "redone", "abandoned", "dropped"};
constexpr unsigned STATES = sizeof STATE_SUFFIX / sizeof STATE_SUFFIX[0];

// Little-endian numbers and texts into and out of a file's bytes.
void put(std::vector<std::uint8_t>* out, unsigned long long value, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) out->push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
void put_text(std::vector<std::uint8_t>* out, const std::string& text) {
    put(out, std::min<std::size_t>(text.size(), 0xFFFF), 2);
    out->insert(out->end(), text.begin(), text.begin() + static_cast<long>(std::min<std::size_t>(text.size(), 0xFFFF)));
}

struct Reader {
    const std::vector<std::uint8_t>& bytes;
    std::size_t at = 0;
    std::size_t end = 0;  // where the checksum begins
    bool short_file = false;
    unsigned long long number(unsigned n) {
        if (at + n > end) {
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
        if (at + n > end) {
            short_file = true;
            return "";
        }
        std::string t(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + n));
        at += n;
        return t;
    }
};

// The common reflected CRC-32, a bit at a time: start from all ones, complement at the end. Empty
// input therefore gives 0.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFU;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // 0U - (crc & 1U) is all ones when the low bit is set and 0 otherwise, so the polynomial
        // is mixed in just for a set bit, without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
    }
    return ~crc;
}

bool crc_holds(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < MAGIC_CHARS + 1 + 4) return false;
    Reader tail{bytes, bytes.size() - 4, bytes.size()};
    return crc32(bytes.data(), bytes.size() - 4) == static_cast<std::uint32_t>(tail.number(4));
}

void with_crc(std::vector<std::uint8_t>* out) { put(out, crc32(out->data(), out->size()), 4); }

bool write_library_file(const std::string& name, const std::vector<std::uint8_t>& bytes, std::string* why) {
    const std::string folder = library_folder();
    if (!host_make_directories(folder.c_str())) {
        *why = folder + ": " + host_file_error();
        return false;
    }
    const std::string path = in_library(name);
    std::string error;
    if (!write_whole_file(path, bytes, false, &error)) {
        *why = path + ": " + error;
        return false;
    }
    return true;
}

// The count of frames written so far, from FILE.written; false where there
// is none, or it is more than `most` (a spoilt count is no count).
bool written_count(const std::string& stem, unsigned most, unsigned* count) {
    std::vector<std::uint8_t> bytes;
    if (!library_read(stem + WRITTEN_SUFFIX, &bytes) || bytes.size() < 4) return false;
    Reader r{bytes, bytes.size() - bytes.size() % 4 - 4, bytes.size()};
    const auto n = static_cast<unsigned long long>(r.number(4));
    if (n > most) return false;
    *count = static_cast<unsigned>(n);
    return true;
}

// The state a file's suffix names, with the stem before it.
bool state_of(const std::string& file, StepState* state, std::string* stem) {
    for (unsigned s = 0; s < STATES; ++s) {
        if (ends_with(file, STATE_SUFFIX[s])) {
            *state = static_cast<StepState>(s);
            *stem = file.substr(0, file.size() - std::strlen(STATE_SUFFIX[s]));
            return true;
        }
    }
    return false;
}

}  // namespace

const char* step_state_word(StepState state) { return STATE_WORD[state]; }

std::string journal_new_chain() {
    std::random_device random;
    std::uint8_t bytes[CHAIN_BYTES];
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random() & 0xFFU);
    return hex_of(bytes, sizeof bytes);
}

bool move_parse(const std::vector<std::uint8_t>& bytes, const std::string& stem, Move* move, std::string* why) {
    if (bytes.size() < MAGIC_CHARS + 1 || std::memcmp(bytes.data(), MOVE_MAGIC, MAGIC_CHARS) != 0) {
        *why = "not a move of qor";
        return false;
    }
    if (bytes[MAGIC_CHARS] != MOVE_VERSION || !crc_holds(bytes)) {
        *why = "cut short or spoilt (its checksum does not match)";
        return false;
    }
    Reader r{bytes, MAGIC_CHARS + 1, bytes.size() - 4};
    *move = Move{};
    move->stem = stem;
    move->time = static_cast<long long>(r.number(8));
    move->step = r.text();
    move->undo = r.number(1) != 0;
    if (r.short_file || r.at != r.end || move->step.empty()) {
        *why = "cut short or spoilt (its fields do not fill it)";
        return false;
    }
    return true;
}

bool journal_write(Journal* journal, std::string* why) {
    journal->time = static_cast<long long>(std::time(nullptr));
    // One name a step, in the order they were made however many a second
    // makes: TIME-NNN-VERB, NNN above every other of that second.
    journal->stem = library_next_stamp(journal->time) + "-" + journal->verb.substr(0, journal->verb.find(' '));
    journal->state = STEP_OPEN;
    std::vector<std::uint8_t> out(MAGIC, MAGIC + MAGIC_CHARS);
    out.push_back(VERSION);
    put(&out, static_cast<unsigned long long>(journal->time), 8);
    put_text(&out, journal->link);
    put_text(&out, journal->verb);
    put_text(&out, journal->chain);
    put_text(&out, journal->parent);
    const std::size_t changes = std::min(journal->changes.size(), MOST_CHANGES);
    put(&out, changes, 2);
    for (std::size_t i = 0; i < changes; ++i) {
        out.push_back(static_cast<std::uint8_t>(journal->changes[i].kind));
        put_text(&out, journal->changes[i].name);
        put_text(&out, journal->changes[i].title);
    }
    put(&out, journal->frames.size(), 4);
    for (const JournalFrame& f : journal->frames) {
        put(&out, f.address, 2);
        out.insert(out.end(), f.old_bytes, f.old_bytes + FRAME_BYTES);
        out.insert(out.end(), f.new_bytes, f.new_bytes + FRAME_BYTES);
    }
    with_crc(&out);
    return write_library_file(journal->stem + STATE_SUFFIX[STEP_OPEN], out, why);
}

void journal_set_state(Journal* journal, StepState state) {
    if (journal->state == state) return;
    (void)host_rename(in_library(journal->stem + STATE_SUFFIX[journal->state]).c_str(),
                      in_library(journal->stem + STATE_SUFFIX[state]).c_str());
    if (journal->state == STEP_OPEN) (void)host_remove(in_library(journal->stem + WRITTEN_SUFFIX).c_str());
    journal->state = state;
}

void journal_remove(const Journal& journal) { (void)host_remove(in_library(journal_file(journal)).c_str()); }

std::string journal_file(const Journal& journal) { return journal.stem + STATE_SUFFIX[journal.state]; }

void journal_note_written(const std::string& stem, unsigned frames) {
    const std::uint8_t count[4] = {static_cast<std::uint8_t>(frames), static_cast<std::uint8_t>(frames >> 8),
                                   static_cast<std::uint8_t>(frames >> 16), static_cast<std::uint8_t>(frames >> 24)};
    (void)host_append(in_library(stem + WRITTEN_SUFFIX).c_str(), count, sizeof count);
}

bool move_write(Move* move, std::string* why) {
    move->time = static_cast<long long>(std::time(nullptr));
    move->stem = library_next_stamp(move->time) + (move->undo ? "-undo" : "-redo");
    std::vector<std::uint8_t> out(MOVE_MAGIC, MOVE_MAGIC + MAGIC_CHARS);
    out.push_back(MOVE_VERSION);
    put(&out, static_cast<unsigned long long>(move->time), 8);
    put_text(&out, move->step);
    out.push_back(move->undo ? 1 : 0);
    with_crc(&out);
    return write_library_file(move->stem + MOVE_SUFFIX, out, why);
}

void move_remove(const Move& move) {
    (void)host_remove(in_library(move.stem + MOVE_SUFFIX).c_str());
    (void)host_remove(in_library(move.stem + WRITTEN_SUFFIX).c_str());
}

bool journal_parse(const std::vector<std::uint8_t>& bytes, const std::string& file, Journal* journal,
                   std::string* why) {
    if (bytes.size() < MAGIC_CHARS + 1 || std::memcmp(bytes.data(), MAGIC, MAGIC_CHARS) != 0) {
        *why = "not a journal of qor";
        return false;
    }
    const std::uint8_t version = bytes[MAGIC_CHARS];
    if (version != VERSION && version != VERSION_UNDOES) {
        *why = "a journal of another version (" + std::to_string(version) + "; this qor reads 1 and 2)";
        return false;
    }
    if (!crc_holds(bytes)) {
        *why = "cut short or spoilt (its checksum does not match)";
        return false;
    }
    Reader r{bytes, MAGIC_CHARS + 1, bytes.size() - 4};
    *journal = Journal{};
    if (!state_of(file, &journal->state, &journal->stem)) journal->stem = file;
    journal->time = static_cast<long long>(r.number(8));
    journal->link = r.text();
    journal->verb = r.text();
    if (version == VERSION_UNDOES) {
        (void)r.text();  // the journal an undo took back: an undo is a move now
        journal->chain = "link:" + journal->link;
    } else {
        journal->chain = r.text();
        journal->parent = r.text();
        const auto changes = static_cast<std::size_t>(r.number(2));
        if (changes > MOST_CHANGES) {
            *why = "spoilt (it counts " + std::to_string(changes) + " changes)";
            return false;
        }
        for (std::size_t i = 0; i < changes && !r.short_file; ++i) {
            StepChange c;
            c.kind = static_cast<char>(r.number(1));
            c.name = r.text();
            c.title = r.text();
            if (c.kind != '+' && c.kind != '-' && c.kind != '~') {
                *why = "spoilt (a change of an unknown kind)";
                return false;
            }
            journal->changes.push_back(c);
        }
    }
    const auto count = static_cast<std::size_t>(r.number(4));
    if (r.short_file || count > CARD_FRAMES || r.at + count * FRAME_RECORD != r.end) {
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
    return true;
}

bool journal_read(const std::string& file, Journal* journal, std::string* why) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!read_whole_file(in_library(file), &bytes, &error)) {
        *why = "cannot be read: " + error;
        return false;
    }
    if (!journal_parse(bytes, file, journal, why)) return false;
    if (journal->state == STEP_OPEN) {
        journal->written_known =
            written_count(journal->stem, static_cast<unsigned>(journal->frames.size()), &journal->written);
    }
    return true;
}

void journals_in_library(std::vector<Journal>* steps, std::vector<Move>* moves, std::vector<std::string>* refused) {
    for (const std::string& name : host_directory_names(library_folder().c_str())) {
        std::string why;
        StepState state = STEP_OPEN;
        std::string stem;
        if (ends_with(name, MOVE_SUFFIX)) {
            std::vector<std::uint8_t> bytes;
            Move m;
            stem = name.substr(0, name.size() - std::strlen(MOVE_SUFFIX));
            if (!library_read(name, &bytes)) {
                refused->push_back(in_library(name) + ": cannot be read");
            } else if (move_parse(bytes, stem, &m, &why)) {
                m.written_known = written_count(m.stem, CARD_FRAMES, &m.written);
                moves->push_back(m);
            } else {
                refused->push_back(in_library(name) + ": " + why);
            }
            continue;
        }
        if (!state_of(name, &state, &stem) || name.rfind("card-", 0) == 0) continue;
        Journal j;
        if (journal_read(name, &j, &why)) {
            steps->push_back(std::move(j));
        } else {
            refused->push_back(in_library(name) + ": " + why);
        }
    }
}
