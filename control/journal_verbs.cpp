// The journal's verbs and checks over the card: apply, resume, undo and
// the cut-off notice.
#include "control/journal_verbs.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/shared.h"
#include "control/journal.h"
#include "control/library.h"
#include "control/verb_row.h"
#include "control/verb_tools.h"
#include "host/files.h"
#include "host/terminal.h"
#include "link/frame.h"
#include "link/session.h"

namespace {

std::string journal_verb(const Options& o) {
    std::string verb = o.verb->name;
    for (const std::string& a : o.operands) verb += " " + a;
    if (o.changed) verb += " --changed";
    return verb;
}

// The library can take a journal, found out before the card is touched.
void check_library() {
    const std::string folder = library_folder();
    const std::string probe = folder + "/.probe";
    if (!host_make_directories(folder.c_str()) || !output_begin(probe.c_str())) {
        refuse(folder,
               std::string(host_file_error()) +
                   ": the library cannot take a journal; nothing was written (--no-journal writes without one)",
               EXIT_FILE_OPEN);
    }
    output_abandon();
}

// "writing 62 frames", or "writing and checking 62 frames" where each is
// read back.
std::string writing(std::size_t frames) {
    return std::string(link_session().verify ? "writing and checking " : "writing ") + std::to_string(frames) +
           (frames == 1 ? " frame" : " frames");
}

// Writes the journal's frames onto the card, each as every write goes
// (verified, with --tries), after the journal is durable; the old bytes
// not known yet are read first, and a frame that holds its new bytes
// already is not written (unless --all asks for every frame).
void apply_journaled(const Options& o, Journal* journal, const std::vector<bool>& old_known) {
    unsigned unknown = 0;
    for (const bool known : old_known) unknown += known ? 0U : 1U;
    progress_begin(unknown, progress_shown(o) && unknown != 0, "reading the card");
    for (std::size_t i = 0; i < journal->frames.size(); ++i) {
        if (old_known[i]) continue;
        read_frame(journal->frames[i].address);
        std::memcpy(journal->frames[i].old_bytes, frame_buffer, FRAME_BYTES);
        progress_frame();
    }
    progress_end();
    if (!o.all) {
        std::erase_if(journal->frames,
                      [](const JournalFrame& f) { return std::memcmp(f.old_bytes, f.new_bytes, FRAME_BYTES) == 0; });
    }
    progress_begin(static_cast<unsigned>(journal->frames.size()), progress_shown(o),
                   writing(journal->frames.size()).c_str());
    std::string why;
    if (!journal_write(journal, &why)) {
        refuse(library_folder(), why + ": the journal could not be written; nothing was written to the card",
               EXIT_FILE_OPEN);
    }
    for (std::size_t i = 0; i < journal->frames.size(); ++i) {
        std::memcpy(frame_buffer, journal->frames[i].new_bytes, FRAME_BYTES);
        write_frame(journal->frames[i].address);
        journal_note_written(*journal, static_cast<unsigned>(i + 1));
        progress_frame();
    }
    journal_done(*journal);
    journals_prune(journal->link);
    progress_end();
}

// Each frame a journal names must hold its old or its new bytes on this
// card; false (with the frame) for another card, or one changed since.
// Gives, a frame each, whether it holds the new bytes.
bool frames_as_journaled(const Journal& journal, std::vector<bool>* holds_new, FrameAddress* odd) {
    holds_new->clear();
    for (const JournalFrame& f : journal.frames) {
        read_frame(f.address);
        progress_frame();
        const bool is_new = std::memcmp(frame_buffer, f.new_bytes, FRAME_BYTES) == 0;
        if (!is_new && std::memcmp(frame_buffer, f.old_bytes, FRAME_BYTES) != 0) {
            *odd = f.address;
            return false;
        }
        holds_new->push_back(is_new);
    }
    return true;
}

// Of `journals` (newest first), the first that is this card's; with none,
// the run ends naming the newest and the frame that is not as it says.
std::size_t journal_of_this_card(const Options& o, const std::vector<Journal>& journals, std::vector<bool>* holds_new) {
    FrameAddress first_odd = 0;
    for (std::size_t i = 0; i < journals.size(); ++i) {
        FrameAddress odd = 0;
        progress_begin(static_cast<unsigned>(journals[i].frames.size()), progress_shown(o), "checking the card");
        const bool this_card = frames_as_journaled(journals[i], holds_new, &odd);
        progress_end();
        if (this_card) return i;
        if (i == 0) first_odd = odd;
    }
    refuse(in_library(journals.front().file),
           "frame " + std::to_string(first_odd) +
               " of this card holds neither its old nor its new bytes: another card, or one changed since; "
               "nothing was written",
           EXIT_FILE_OPEN);
}

// The journals of this card, newest first; one that cannot be read is
// said and passed over.
std::vector<Journal> card_journals(bool open_only, bool* any_refused = nullptr) {
    std::vector<std::string> refused;
    std::vector<Journal> mine;
    for (Journal& j : journals_in_library(&refused, open_only)) {
        if (j.link == card_link()) mine.push_back(std::move(j));
    }
    for (const std::string& why : refused)
        std::fprintf(stderr, "qor: %s: passed over, nothing is written from it\n", why.c_str());
    if (any_refused != nullptr) *any_refused = !refused.empty();
    return mine;
}

// A port's name can come to another card (a pseudo-terminal's number, a
// reader moved to another socket): a journal is this card's only where
// the card holds the old or new bytes of the frames it changes (a few of
// them are read).
bool sampled_as_this_cards(const Journal& j) {
    constexpr std::size_t SAMPLE = 4;
    std::size_t sampled = 0;
    for (const JournalFrame& f : j.frames) {
        if (sampled == SAMPLE) break;
        if (std::memcmp(f.old_bytes, f.new_bytes, FRAME_BYTES) == 0) continue;
        read_frame(f.address);
        if (std::memcmp(frame_buffer, f.old_bytes, FRAME_BYTES) != 0 &&
            std::memcmp(frame_buffer, f.new_bytes, FRAME_BYTES) != 0)
            return false;
        ++sampled;
    }
    return sampled != 0;
}

}  // namespace

void journaled(const Options& o, const std::function<void()>& body) {
    if (o.no_journal) {
        body();
        return;
    }
    check_library();
    plan_begin();
    body();
    progress_end();
    std::vector<bool> old_known;
    Journal journal;
    journal.frames = plan_end(&old_known);
    journal.link = card_link();
    journal.verb = journal_verb(o);
    apply_journaled(o, &journal, old_known);
}

void cut_off_notice(const Options& o) {
    const Journal* cut = nullptr;
    const std::vector<Journal> open = card_journals(true);
    for (const Journal& j : open) {
        if (sampled_as_this_cards(j)) {
            cut = &j;
            break;
        }
    }
    if (cut == nullptr) return;
    const Journal& j = *cut;
    std::fprintf(stderr,
                 "qor: the %s on this card was cut off (%s, %u of %zu frames written): qor resume finishes it, qor "
                 "undo takes it back\n",
                 j.verb.c_str(), when_text(j.time).c_str(), j.written, j.frames.size());
    const std::string verb = o.verb->name;
    if (o.verb->writes_card && verb != "resume" && verb != "undo" && !o.force) {
        refuse(o.verb->name, "refused until the cut-off write is resumed or undone (--force writes all the same)",
               EXIT_SETUP);
    }
}

int verb_resume(const Options& o) {
    bool refused = false;
    std::vector<Journal> open = card_journals(true, &refused);
    if (open.empty()) {
        std::fprintf(stderr, "qor: no write verb was cut off on this card: nothing to resume\n");
        return refused ? EXIT_FILE_OPEN : EXIT_OK;
    }
    confirm_card_write(o, "resume the " + open.front().verb + " that was cut off on this card");
    std::vector<bool> holds_new;
    const Journal& journal = open[journal_of_this_card(o, open, &holds_new)];
    unsigned missing = 0;
    for (const bool is_new : holds_new) missing += is_new ? 0U : 1U;
    progress_begin(missing, progress_shown(o), writing(missing).c_str());
    unsigned written = 0;
    for (std::size_t i = 0; i < journal.frames.size(); ++i) {
        if (!holds_new[i]) {
            std::memcpy(frame_buffer, journal.frames[i].new_bytes, FRAME_BYTES);
            write_frame(journal.frames[i].address);
            ++written;
            progress_frame();
        }
    }
    journal_done(journal);
    progress_end();
    std::fprintf(stderr, "qor: the %s is finished: %u frames written\n", journal.verb.c_str(), written);
    return EXIT_OK;
}

int verb_undo(const Options& o) {
    bool refused = false;
    std::vector<Journal> mine = card_journals(false, &refused);
    if (mine.empty()) {
        std::fprintf(stderr, "qor: no journal of this card in %s: nothing to undo\n", library_folder().c_str());
        return refused ? EXIT_FILE_OPEN : EXIT_OK;
    }
    confirm_card_write(o, "undo the " + mine.front().verb + " on this card");
    if (!o.no_journal) check_library();
    std::vector<bool> holds_new;
    const Journal& last = mine[journal_of_this_card(o, mine, &holds_new)];
    Journal journal;
    journal.link = last.link;
    journal.verb = "undo " + last.verb;
    journal.undoes = last.file;
    std::vector<bool> old_known;
    for (std::size_t i = 0; i < last.frames.size(); ++i) {
        if (!holds_new[i] || std::memcmp(last.frames[i].new_bytes, last.frames[i].old_bytes, FRAME_BYTES) == 0)
            continue;
        JournalFrame f{};
        f.address = last.frames[i].address;
        std::memcpy(f.old_bytes, last.frames[i].new_bytes, FRAME_BYTES);
        std::memcpy(f.new_bytes, last.frames[i].old_bytes, FRAME_BYTES);
        journal.frames.push_back(f);
        old_known.push_back(true);
    }
    // The journal taken back is closed: the card holds its old bytes again.
    if (o.no_journal) {
        for (const JournalFrame& f : journal.frames) {
            std::memcpy(frame_buffer, f.new_bytes, FRAME_BYTES);
            write_frame(f.address);
        }
    } else {
        apply_journaled(o, &journal, old_known);
    }
    journal_done(last);
    std::fprintf(stderr, "qor: the %s is undone: %zu frames put back\n", last.verb.c_str(), journal.frames.size());
    return EXIT_OK;
}
