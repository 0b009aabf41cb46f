// The library's backups and journals as qor history lists them, and a
// backup into the library.
#include "control/history.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/shared.h"
#include "control/journal.h"
#include "control/library.h"
#include "control/verb_tools.h"
#include "saves/games.h"
#include "saves/json.h"

namespace {

struct LibraryEntry {
    std::string file;
    std::string kind;  // "backup" or "journal"
    std::string link;
    std::string verb;   // for a journal
    std::string state;  // "done", "cut off", or "" for a backup
    long long time = 0;
    unsigned frames = 0;
    std::vector<std::string> saves;  // a backup's saves, by name
};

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
    for (const LibraryBackup& b : library_backups(refused)) {
        LibraryEntry e{b.file, "backup", b.link, "", "", b.time, CARD_FRAMES, {}};
        std::vector<std::string> broken;
        for (const Save& s : card_saves(b.card, &broken)) e.saves.push_back(save_name(s));
        entries.push_back(e);
    }
    std::sort(entries.begin(), entries.end(), [](const LibraryEntry& a, const LibraryEntry& b) {
        return a.time != b.time ? a.time > b.time : library_sequence_of(a.file) > library_sequence_of(b.file);
    });
    return entries;
}

}  // namespace

int verb_history(const Options& o) {
    std::vector<std::string> refused;
    const std::vector<LibraryEntry> entries = library_entries(&refused);
    for (const std::string& why : refused) std::fprintf(stderr, "qor: %s: passed over\n", why.c_str());
    for (const LibraryEntry& e : entries) {
        if (o.json) {
            const std::string line =
                json_object({json_text("file", e.file), json_text("kind", e.kind), json_text("time", when_text(e.time)),
                             json_text("card", e.link), json_text("verb", e.verb), json_text("state", e.state),
                             json_number("frames", e.frames), json_card_texts("saves", e.saves)});
            std::printf("%s\n", line.c_str());
            continue;
        }
        std::printf("%s  %-7s  %s", when_text(e.time).c_str(), e.kind.c_str(), e.file.c_str());
        if (e.kind == "journal") std::printf("  %s (%s, %u frames)", e.verb.c_str(), e.state.c_str(), e.frames);
        if (e.kind == "backup") std::printf("  %zu saves", e.saves.size());
        std::printf("  %s\n", e.link.c_str());
    }
    return EXIT_OK;
}

int backup_to_library(const Options& o) {
    const Card card = read_whole_card(o);
    std::string path;
    std::string why;
    bool existed = false;
    if (!library_backup(card.image, card_link(), &path, &existed, &why)) refuse(library_folder(), why, EXIT_FILE_OPEN);
    if (existed) std::fprintf(stderr, "qor: the card is as it was in %s: nothing added\n", path.c_str());
    std::printf("%s\n", path.c_str());
    return EXIT_OK;
}
