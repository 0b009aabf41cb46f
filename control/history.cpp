// What the library holds, newest first: each card's steps with their state
// and what they changed, where the card stands, and the backups, numbered
// and labelled; and a backup into the library. It reads the library alone.
#include "control/history.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/shared.h"
#include "control/card_history.h"
#include "control/journal_verbs.h"
#include "control/library.h"
#include "control/verb_tools.h"
#include "host/terminal.h"
#include "saves/games.h"
#include "saves/info.h"
#include "saves/json.h"

namespace {

struct Entry {
    long long time = 0;
    std::string order;  // the file's stem, for one second's order
    const Journal* step = nullptr;
    const CardHistory* history = nullptr;
    std::size_t index = 0;  // the step's in its history's line
    bool in_line = false;   // false: a dropped step
    const LibraryBackup* backup = nullptr;
};

// Where the card stands by this step: "after" it (the newest it holds),
// "before" it (every step undone), "cut off" (a step or move under way).
std::string here_word(const CardHistory& h, std::size_t i) {
    if (history_cut_off(h)) return i == (h.open_move ? h.move_step : h.applied) ? "cut off" : "";
    if (h.applied > 0) return i + 1 == h.applied ? "after" : "";
    return i == 0 ? "before" : "";
}

const char* change_word(char kind) { return kind == '+' ? "added" : kind == '-' ? "removed" : "changed"; }

void print_step(const Entry& e, bool json) {
    const Journal& s = *e.step;
    const std::string here = e.in_line ? here_word(*e.history, e.index) : "";
    const std::string shown_file = journal_file(s);
    if (json) {
        const std::string changes = step_changes_json(s);
        std::printf("%s\n",
                    json_object({json_text("file", shown_file), json_text("kind", "journal"),
                                 json_text("time", when_text(s.time)), json_text("card", s.link),
                                 json_text("verb", s.verb), json_text("state", step_state_word(s.state)),
                                 json_number("frames", static_cast<long long>(s.frames.size())),
                                 json_text("chain", s.chain), json_text("here", here), json_raw("changes", changes)})
                        .c_str());
        return;
    }
    std::printf("%s  journal  %s  %s (%s, %zu frames)  %s", when_text(s.time).c_str(), shown_file.c_str(),
                s.verb.c_str(), step_state_word(s.state), s.frames.size(), s.link.c_str());
    if (here == "after") std::printf("  <- the card is here");
    if (here == "before") std::printf("  <- the card is as it was before it");
    if (here == "cut off") std::printf("  <- cut off: the card stands between its two states");
    std::printf("\n");
    for (const StepChange& c : s.changes) {
        std::printf("      %c ", c.kind);
        print_card_text(c.name);
        if (!c.title.empty()) {
            std::printf("  ");
            print_card_text(c.title);
        }
        std::printf("\n");
    }
}

void print_backup(const Entry& e, bool json) {
    const LibraryBackup& b = *e.backup;
    std::vector<std::string> broken;
    std::vector<std::string> saves;
    for (const Save& s : card_saves(b.card, &broken)) saves.push_back(save_name(s));
    if (json) {
        std::printf(
            "%s\n",
            json_object({json_text("file", b.file), json_text("kind", "backup"), json_text("time", when_text(b.time)),
                         json_text("card", b.link), json_text("verb", ""), json_text("state", ""),
                         json_number("frames", CARD_FRAMES), json_card_texts("saves", saves),
                         json_number("number", b.number), json_text("label", b.label), json_text("chain", b.chain)})
                .c_str());
        return;
    }
    std::printf("%s  backup   %s  #%u  %zu saves  %s", when_text(b.time).c_str(), b.file.c_str(), b.number,
                saves.size(), b.link.c_str());
    if (!b.label.empty()) std::printf("  \"%s\"", b.label.c_str());
    std::printf("\n");
}

}  // namespace

std::string step_changes_json(const Journal& step) {
    std::string changes = "[";
    for (const StepChange& c : step.changes) {
        changes += (changes.size() > 1 ? "," : "") +
                   json_object({json_text("change", change_word(c.kind)), json_card_text("name", c.name),
                                json_card_text("title", c.title)});
    }
    return changes + "]";
}

std::string this_card_moves_json() {
    const CardHistory* h = this_history();
    std::vector<JsonField> fields{json_text("chain", h != nullptr ? h->chain : "")};
    const auto step = [&fields](const char* key, const Journal& s) {
        fields.push_back(json_raw(key, json_object({json_text("step", step_words(s)), json_text("verb", s.verb),
                                                    json_raw("changes", step_changes_json(s))})));
    };
    if (h != nullptr && history_cut_off(*h)) {
        step("cut_off", h->steps[h->open_move ? h->move_step : h->applied]);
        fields.push_back(json_text("cut_off_move", !h->open_move ? "" : h->move.undo ? "undo" : "redo"));
    } else if (h != nullptr) {
        if (h->applied > 0) step("undo", h->steps[h->applied - 1]);
        if (h->applied < h->steps.size()) step("redo", h->steps[h->applied]);
    }
    return json_object({json_raw("history", json_object(fields))});
}

int verb_history(const Options& o) {
    std::vector<std::string> refused;
    const std::vector<CardHistory> histories = library_histories(&refused);
    const std::vector<LibraryBackup> backups = library_backups(&refused);
    for (const std::string& why : refused) std::fprintf(stderr, "qor: %s: passed over\n", why.c_str());
    std::vector<Entry> entries;
    for (const CardHistory& h : histories) {
        for (std::size_t i = 0; i < h.steps.size(); ++i)
            entries.push_back({h.steps[i].time, h.steps[i].stem, &h.steps[i], &h, i, true, nullptr});
        for (const Journal& s : h.dropped) entries.push_back({s.time, s.stem, &s, &h, 0, false, nullptr});
    }
    for (const LibraryBackup& b : backups) entries.push_back({b.time, b.file, nullptr, nullptr, 0, false, &b});
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.time != b.time ? a.time > b.time : library_sequence_of(a.order) > library_sequence_of(b.order);
    });
    for (const Entry& e : entries) {
        if (e.step != nullptr) {
            print_step(e, o.json);
        } else {
            print_backup(e, o.json);
        }
    }
    return EXIT_OK;
}

int backup_to_library(const Options& o) {
    const Card card = read_whole_card(o);
    std::string path;
    std::string why;
    bool existed = false;
    if (!library_backup(card.image, {card_link(), this_card_chain(), o.label}, &path, &existed, &why))
        refuse(library_folder(), why, EXIT_FILE_OPEN);
    if (existed) std::fprintf(stderr, "qor: the card is as it was in %s: nothing added\n", path.c_str());
    std::printf("%s\n", path.c_str());
    return EXIT_OK;
}
