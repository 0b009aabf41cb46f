// The card's history over the card: a write verb made a step (planned,
// journaled, then written), the cut-off notice and its refusal, and the
// moves along the history (undo, redo) and the finishing of what was cut
// off (resume). Every move writes the card to one whole state of its
// history: a step's old bytes or its new ones, on every frame the step
// names, so that a move cut off anywhere is finished or taken back whole.
#include "control/journal_verbs.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/hex.h"
#include "base/settings.h"
#include "base/shared.h"
#include "control/capacity.h"
#include "control/card_history.h"
#include "control/journal.h"
#include "control/library.h"
#include "control/verb_row.h"
#include "control/verb_tools.h"
#include "host/files.h"
#include "host/terminal.h"
#include "link/frame.h"
#include "link/session.h"

namespace {

// Completed steps kept for each card's history beyond those still to be
// redone or finished: older ones are removed (the oldest first).
constexpr unsigned STEPS_KEPT = 20;

// The card's history as this run found it, once.
struct Here {
    bool found = false;
    std::vector<CardHistory> histories;
    int index = -1;
    bool refused = false;  // a file of the library could not be read
};
Here here;

void find_history() {
    if (here.found) return;
    std::vector<std::string> refused;
    here.histories = library_histories(&refused);
    for (const std::string& why : refused)
        std::fprintf(stderr, "qor: %s: passed over, nothing is written from it\n", why.c_str());
    here.refused = !refused.empty();
    here.index = history_of_this_card(here.histories, card_link());
    here.found = true;
}

// A move asked of a card that is on no history: where this link has one,
// the card in it is another, or was changed outside it; the run ends
// naming the frame that says so. Else there is nothing to move.
int no_history(const char* nothing) {
    for (const CardHistory& h : here.histories) {
        if (h.last_link != card_link() || h.steps.empty()) continue;
        const Journal& step = h.steps[h.applied > 0 ? h.applied - 1 : 0];
        const bool after = h.applied > 0;
        for (const JournalFrame& f : step.frames) {
            read_frame(f.address);
            if (std::memcmp(frame_buffer, after ? f.new_bytes : f.old_bytes, FRAME_BYTES) == 0) continue;
            const bool known = std::memcmp(frame_buffer, after ? f.old_bytes : f.new_bytes, FRAME_BYTES) == 0;
            refuse(in_library(journal_file(step)),
                   "frame " + std::to_string(f.address) + " of this card holds " +
                       (known ? std::string("the bytes from ") + (after ? "before " : "after ") + step_words(step)
                              : "neither its old nor its new bytes") +
                       ": another card, or one changed since; nothing was written",
                   EXIT_FILE_OPEN);
        }
    }
    std::fprintf(stderr, "qor: no history of this card in %s: %s\n", library_folder().c_str(), nothing);
    return here.refused ? EXIT_FILE_OPEN : EXIT_OK;
}

// "the restore of 2027-01-03 14:02:11" without its article, after "the
// undo of".
std::string of_words(const Journal& step) { return step_words(step).substr(4); }

// How many steps undo and redo move: their argument, 1 by default.
unsigned steps_asked(const Options& o) {
    unsigned long long n = 1;
    if (!o.operands.empty() && (!decimal_of(o.operands[0], 1000, &n) || n == 0))
        usage(std::string(o.verb->name) + " takes a number of steps from 1 to 1000, not '" + o.operands[0] + "'");
    return static_cast<unsigned>(n);
}

// The library read again after a move (the card is known to be on the
// same history).
CardHistory* reload(std::string chain) {
    std::vector<std::string> refused;
    here.histories = library_histories(&refused);
    here.index = -1;
    for (std::size_t i = 0; i < here.histories.size(); ++i) {
        if (here.histories[i].chain == chain) here.index = static_cast<int>(i);
    }
    return here.index < 0 ? nullptr : &here.histories[static_cast<std::size_t>(here.index)];
}

}  // namespace

CardHistory* this_history() {
    find_history();
    return here.index < 0 ? nullptr : &here.histories[static_cast<std::size_t>(here.index)];
}

namespace {

std::string journal_verb(const Options& o) {
    std::string verb = o.verb->name;
    for (const std::string& a : o.operands) verb += " " + a;
    if (o.changed) verb += " --changed";
    if (o.all) verb += " --all";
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

// "3 of 62 frames written", or an unknown number where the count is none.
std::string written_words(bool known, unsigned written, std::size_t frames) {
    return (known ? std::to_string(written) : std::string("an unknown number")) + " of " + std::to_string(frames) +
           " frames written";
}

// Every frame the step names holds its old or its new bytes on this card;
// else the run ends naming the frame (another card, or one changed since).
// Gives, a frame each, whether it holds the new bytes.
std::vector<bool> check_card(const Options& o, const Journal& step) {
    std::vector<bool> holds_new;
    progress_begin(static_cast<unsigned>(step.frames.size()), progress_shown(o), "checking the card");
    for (const JournalFrame& f : step.frames) {
        read_frame(f.address);
        progress_frame();
        const bool is_new = std::memcmp(frame_buffer, f.new_bytes, FRAME_BYTES) == 0;
        if (!is_new && std::memcmp(frame_buffer, f.old_bytes, FRAME_BYTES) != 0) {
            refuse(in_library(step.stem),
                   "frame " + std::to_string(f.address) +
                       " of this card holds neither its old nor its new bytes: another card, or one changed since; "
                       "nothing was written",
                   EXIT_FILE_OPEN);
        }
        holds_new.push_back(is_new);
    }
    progress_end();
    return holds_new;
}

// The step's frames written to its new bytes (`to_new`) or its old ones,
// where the card does not hold them yet. The count kept under `stem` is of
// the step's frames that hold them, those that did before this run
// included: a run that finishes a cut-off one goes on from where it ended.
unsigned write_step(const Options& o, const Journal& step, bool to_new, const std::string& stem) {
    const std::vector<bool> holds_new = check_card(o, step);
    unsigned missing = 0;
    for (const bool is_new : holds_new) missing += is_new == to_new ? 0U : 1U;
    const auto held = static_cast<unsigned>(step.frames.size()) - missing;
    progress_begin(missing, progress_shown(o), writing(missing).c_str());
    unsigned written = 0;
    for (std::size_t i = 0; i < step.frames.size(); ++i) {
        if (holds_new[i] == to_new) continue;
        const JournalFrame& f = step.frames[i];
        std::memcpy(frame_buffer, to_new ? f.new_bytes : f.old_bytes, FRAME_BYTES);
        write_frame(f.address);
        journal_note_written(stem, held + ++written);
        progress_frame();
    }
    progress_end();
    return written;
}

// A move of the step, made whole: its record first, then the frames, then
// the step's new state, then the record gone.
void move_step(const Options& o, Journal* step, bool undo) {
    Move m;
    m.step = step->stem;
    m.undo = undo;
    std::string why;
    if (!move_write(&m, &why))
        refuse(library_folder(), why + ": the move could not be recorded; nothing was written", EXIT_FILE_OPEN);
    write_step(o, *step, !undo, m.stem);
    journal_set_state(step, undo ? STEP_UNDONE : STEP_REDONE);
    move_remove(m);
}

// A cut-off step passed over with --force: closed as abandoned, its bytes
// kept, never finished over the work that follows; a cut-off move's step
// with it (the card stands between its two states).
void abandon_cut_off(CardHistory* h) {
    Journal& step = h->steps[h->open_move ? h->move_step : h->applied];
    std::fprintf(stderr, "qor: %s, cut off, is passed over (--force) and closed as abandoned\n",
                 step_words(step).c_str());
    if (h->open_move) move_remove(h->move);
    journal_set_state(&step, STEP_ABANDONED);
}

// The oldest completed steps of the history beyond STEPS_KEPT, removed.
void prune(const CardHistory& h) {
    std::size_t completed = 0;
    for (const Journal& s : h.steps) completed += s.state == STEP_OPEN || s.state == STEP_UNDONE ? 0U : 1U;
    for (std::size_t i = 0; i < h.steps.size() && completed > STEPS_KEPT; ++i) {
        const Journal& s = h.steps[i];
        if (s.state == STEP_OPEN || s.state == STEP_UNDONE) continue;
        journal_remove(s);
        --completed;
    }
}

// Writes the step's frames onto the card, each as every write goes
// (verified, with --tries), after its journal is durable; the old bytes
// not known yet are read first, and a frame that holds its new bytes
// already is not written (unless --all asks for every frame). A step that
// changes nothing is no step.
void apply_step(const Options& o, Journal* journal, const std::vector<bool>& old_known, KnownFrames* card) {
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
    if (journal->frames.empty()) return;
    // A 64 KiB card sold as 128 KiB: no whole-card write, nothing above
    // frame 511 (it is a frame below's cell).
    const std::string verb = o.verb->name;
    bool upper = false;
    for (const JournalFrame& f : journal->frames) upper = upper || f.address >= CARD_FRAMES / 2;
    refuse_on_a_half_card(o, verb == "restore" || verb == "format", upper);
    CardHistory* h = this_history();
    if (h != nullptr && history_cut_off(*h)) abandon_cut_off(h);
    journal->chain = h != nullptr ? h->chain : journal_new_chain();
    journal->parent = h != nullptr && h->applied > 0 ? h->steps[h->applied - 1].stem : "";
    journal->changes = step_changes(*card, journal->frames);
    std::string why;
    if (!journal_write(journal, &why)) {
        refuse(library_folder(), why + ": the journal could not be written; nothing was written to the card",
               EXIT_FILE_OPEN);
    }
    // A new step takes the place of the steps undone ahead of it.
    for (std::size_t i = h != nullptr ? h->applied : 0; h != nullptr && i < h->steps.size(); ++i)
        journal_set_state(&h->steps[i], STEP_DROPPED);
    progress_begin(static_cast<unsigned>(journal->frames.size()), progress_shown(o),
                   writing(journal->frames.size()).c_str());
    for (std::size_t i = 0; i < journal->frames.size(); ++i) {
        std::memcpy(frame_buffer, journal->frames[i].new_bytes, FRAME_BYTES);
        write_frame(journal->frames[i].address);
        journal_note_written(journal->stem, static_cast<unsigned>(i + 1));
        progress_frame();
    }
    journal_set_state(journal, STEP_DONE);
    progress_end();
    if (const CardHistory* now = reload(journal->chain)) prune(*now);
}

// A probe's trial write, cut off: finished or taken back alike, by
// putting its frame back; then it is gone, as a trial that ended is.
bool is_trial(const Journal& step) { return step.verb == "probe"; }

void put_trial_back(const Options& o, const Journal& step) {
    write_step(o, step, false, step.stem);
    journal_remove(step);
    std::fprintf(stderr, "qor: %s is put back: the card as it was before it\n", step_words(step).c_str());
}

// What resume and undo would do, in words, for the notice.
std::string cut_off_words(const CardHistory& h) {
    if (h.open_move) {
        const Journal& s = h.steps[h.move_step];
        const std::string before = "(the card as it was before " + step_words(s) + ")";
        const std::string after = "(the card as it was after " + step_words(s) + ")";
        return std::string("the ") + (h.move.undo ? "undo" : "redo") + " of " + step_words(s) +
               " on this card was cut off (" + written_words(h.move.written_known, h.move.written, s.frames.size()) +
               "): qor resume finishes it " + (h.move.undo ? before : after) + ", qor undo takes it back " +
               (h.move.undo ? after : before);
    }
    const Journal& s = h.steps[h.applied];
    if (is_trial(s)) {
        return step_words(s) +
               " on this card was cut off: qor resume or qor undo puts back the frame it tried (the "
               "card as it was before it)";
    }
    return step_words(s) + " on this card was cut off (" + written_words(s.written_known, s.written, s.frames.size()) +
           "): qor resume finishes it (the card as the " + s.verb.substr(0, s.verb.find(' ')) +
           " leaves it), qor undo takes it back (the card as it was before " + step_words(s) + ")";
}

}  // namespace

std::string this_card_chain() {
    const CardHistory* h = this_history();
    return h == nullptr ? "" : h->chain;
}

void journaled(const Options& o, const std::function<void()>& body) {
    const std::string verb = o.verb->name;
    if (o.no_journal) {
        refuse_on_a_half_card(o, verb == "restore" || verb == "format", false);
        body();
        return;
    }
    check_library();
    plan_begin();
    body();
    progress_end();
    std::vector<bool> old_known;
    KnownFrames card;
    Journal journal;
    journal.frames = plan_end(&old_known, &card);
    journal.link = card_link();
    journal.verb = journal_verb(o);
    apply_step(o, &journal, old_known, &card);
}

void cut_off_notice(const Options& o) {
    // Nothing is read where nothing in the library was cut off.
    std::vector<std::string> refused;
    bool any = false;
    for (const CardHistory& h : library_histories(&refused)) any = any || history_cut_off(h);
    if (!any) return;
    const CardHistory* h = this_history();
    if (h == nullptr || !history_cut_off(*h)) return;
    std::fprintf(stderr, "qor: %s\n", cut_off_words(*h).c_str());
    const std::string verb = o.verb->name;
    if (o.verb->writes_card && verb != "resume" && verb != "undo" && !o.force) {
        refuse(o.verb->name, "refused until the cut-off write is resumed or undone (--force writes all the same)",
               EXIT_SETUP);
    }
}

int verb_resume(const Options& o) {
    CardHistory* h = this_history();
    if (h == nullptr || !history_cut_off(*h)) {
        std::fprintf(stderr, "qor: no write verb was cut off on this card: nothing to resume\n");
        return here.refused ? EXIT_FILE_OPEN : EXIT_OK;
    }
    Journal& step = h->steps[h->open_move ? h->move_step : h->applied];
    confirm_card_write(
        o, "resume " +
               (h->open_move ? std::string(h->move.undo ? "the undo of " : "the redo of ") + step_words(step)
                             : step_words(step)) +
               ", which was cut off on this card");
    if (h->open_move) {
        const unsigned written = write_step(o, step, !h->move.undo, h->move.stem);
        journal_set_state(&step, h->move.undo ? STEP_UNDONE : STEP_REDONE);
        move_remove(h->move);
        std::fprintf(stderr, "qor: the %s of %s is finished: %u frames written\n", h->move.undo ? "undo" : "redo",
                     of_words(step).c_str(), written);
        return EXIT_OK;
    }
    if (is_trial(step)) {
        put_trial_back(o, step);
        return EXIT_OK;
    }
    const unsigned written = write_step(o, step, true, step.stem);
    journal_set_state(&step, STEP_DONE);
    std::fprintf(stderr, "qor: the %s is finished: %u frames written\n", step.verb.c_str(), written);
    return EXIT_OK;
}

int verb_undo(const Options& o) {
    CardHistory* h = this_history();
    if (h == nullptr || h->steps.empty()) return no_history("nothing to undo");
    const unsigned count = steps_asked(o);
    confirm_card_write(o, count == 1 ? "undo the last step on this card"
                                     : "undo the last " + std::to_string(count) + " steps on this card");
    if (!o.no_journal) check_library();
    unsigned undone = 0;
    for (; undone < count && h != nullptr; ++undone) {
        if (h->open_move) {  // taken back: the step as it was before the move
            Journal& step = h->steps[h->move_step];
            write_step(o, step, h->move.undo, h->move.stem);
            // The undo of a write that was cut off, taken back: the write whole.
            if (step.state == STEP_OPEN) journal_set_state(&step, STEP_DONE);
            move_remove(h->move);
            std::fprintf(stderr, "qor: the %s of %s is taken back\n", h->move.undo ? "undo" : "redo",
                         of_words(step).c_str());
        } else if (h->open_step || h->applied > 0) {
            Journal& step = h->steps[h->open_step ? h->applied : h->applied - 1];
            if (h->open_step && is_trial(step)) {
                put_trial_back(o, step);
                h = reload(h->chain);
                continue;
            }
            if (step.state == STEP_ABANDONED) {
                std::fprintf(stderr, "qor: %s was passed over while cut off: nothing before it can be undone\n",
                             step_words(step).c_str());
                break;
            }
            move_step(o, &step, true);
            std::fprintf(stderr, "qor: %s is undone: the card as it was before it\n", step_words(step).c_str());
        } else {
            std::fprintf(stderr, "qor: nothing more to undo on this card\n");
            break;
        }
        h = reload(h->chain);
    }
    return EXIT_OK;
}

int verb_redo(const Options& o) {
    CardHistory* h = this_history();
    if (h != nullptr && history_cut_off(*h)) {
        refuse("redo", "a cut-off write comes first: qor resume finishes it, qor undo takes it back", EXIT_SETUP);
    }
    if (h == nullptr) return no_history("nothing to redo");
    if (h->applied == h->steps.size()) {
        std::fprintf(stderr, "qor: nothing undone on this card: nothing to redo\n");
        return EXIT_OK;
    }
    const unsigned count = steps_asked(o);
    confirm_card_write(o, count == 1 ? "redo the last step undone on this card"
                                     : "redo the last " + std::to_string(count) + " steps undone on this card");
    check_library();
    for (unsigned redone = 0; redone < count && h != nullptr; ++redone) {
        if (h->applied == h->steps.size()) {
            std::fprintf(stderr, "qor: nothing more to redo on this card\n");
            break;
        }
        Journal& step = h->steps[h->applied];
        move_step(o, &step, false);
        std::fprintf(stderr, "qor: %s is redone: the card as it was after it\n", step_words(step).c_str());
        h = reload(h->chain);
    }
    return EXIT_OK;
}
