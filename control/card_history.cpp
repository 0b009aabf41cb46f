// The histories in the library, and the card's own among them.
#include "control/card_history.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "card/chain.h"
#include "card/layout.h"
#include "control/library.h"
#include "link/frame.h"
#include "link/session.h"
#include "saves/info.h"

namespace {

// Frames of a step read to tell the card's state: of those that differ
// between its old and new bytes, every one of the directory's (they tell
// cards apart best, and a verb reads them anyway) and a few others spread
// over the rest.
constexpr std::size_t SAMPLE = 4;
constexpr FrameAddress DIRECTORY_FRAMES = 16;

std::vector<const JournalFrame*> sample_of(const Journal& step) {
    std::vector<const JournalFrame*> directory;
    std::vector<const JournalFrame*> rest;
    for (const JournalFrame& f : step.frames) {
        if (std::memcmp(f.old_bytes, f.new_bytes, FRAME_BYTES) == 0) continue;
        (f.address < DIRECTORY_FRAMES ? directory : rest).push_back(&f);
    }
    for (std::size_t k = 0; k < SAMPLE && k < rest.size(); ++k) directory.push_back(rest[k * rest.size() / SAMPLE]);
    return directory;
}

bool older(const Journal& a, const Journal& b) {
    return a.time != b.time ? a.time < b.time : library_sequence_of(a.stem) < library_sequence_of(b.stem);
}

// The steps of one chain in their line. An undone step that a later step
// follows was taken the place of (a run may end between the new step's
// journal and the mark on the old ones).
CardHistory assemble(std::vector<Journal> steps, const std::vector<Move>& moves) {
    CardHistory h;
    h.chain = steps.front().chain;
    std::sort(steps.begin(), steps.end(), older);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        Journal& s = steps[i];
        bool followed = false;
        for (std::size_t k = i + 1; k < steps.size(); ++k) {
            const StepState later = steps[k].state;
            followed = followed || (later != STEP_UNDONE && later != STEP_DROPPED);
        }
        if (s.state == STEP_DROPPED || (s.state == STEP_UNDONE && followed)) {
            h.dropped.push_back(s);
        } else {
            h.steps.push_back(s);
        }
        h.last_time = s.time;  // the steps are sorted: the last is the newest
        h.last_sequence = library_sequence_of(s.stem);
        h.last_link = s.link;
    }
    while (h.applied < h.steps.size()) {
        const StepState s = h.steps[h.applied].state;
        if (s != STEP_DONE && s != STEP_REDONE && s != STEP_ABANDONED) break;
        ++h.applied;
    }
    h.open_step = h.applied < h.steps.size() && h.steps[h.applied].state == STEP_OPEN;
    for (const Move& m : moves) {
        for (std::size_t i = 0; i < h.steps.size(); ++i) {
            if (h.steps[i].stem != m.step) continue;
            // A move that ended left its step in the state it moves to.
            const StepState s = h.steps[i].state;
            const bool ended = m.undo ? s == STEP_UNDONE : s == STEP_REDONE || s == STEP_DONE;
            if (ended && !(h.open_step && i == h.applied)) continue;
            h.open_move = true;
            h.move = m;
            h.move_step = i;
            if (m.time > h.last_time || (m.time == h.last_time && library_sequence_of(m.stem) > h.last_sequence)) {
                h.last_time = m.time;
                h.last_sequence = library_sequence_of(m.stem);
            }
        }
    }
    return h;
}

// Whether the card holds, on a few frames where they differ, the step's
// old bytes (OLD), its new ones (NEW), or on each frame the one or the
// other (EITHER: a step or move cut off under way).
enum Holds { HOLDS_OLD, HOLDS_NEW, HOLDS_EITHER };
bool card_holds(const Journal& step, Holds holds) {
    const std::vector<const JournalFrame*> sample = sample_of(step);
    std::uint8_t held[FRAME_BYTES];
    for (const JournalFrame* frame : sample) {
        const JournalFrame& f = *frame;
        if (!link_known_frame(f.address, held)) {  // a frame this run knows is not read again
            read_frame(f.address);
            std::memcpy(held, frame_buffer, FRAME_BYTES);
        }
        const bool is_old = std::memcmp(held, f.old_bytes, FRAME_BYTES) == 0;
        const bool is_new = std::memcmp(held, f.new_bytes, FRAME_BYTES) == 0;
        if (!(holds == HOLDS_OLD ? is_old : holds == HOLDS_NEW ? is_new : is_old || is_new)) return false;
    }
    return !sample.empty();
}

// The save whose first block is `b` on an image, where its directory
// frame is known: its name and title.
bool save_at(const Bytes& image, const std::vector<std::uint8_t>& known, unsigned b, StepChange* save) {
    if (known[b] == 0 || image[b * FRAME_BYTES + DIR_STATE] != DIR_TOP) return false;
    Save s;
    s.frames.emplace_back();
    std::memcpy(s.frames.back().data(), image.data() + b * FRAME_BYTES, FRAME_BYTES);
    s.data.assign(BLOCK_BYTES, 0);
    if (known[b * FRAMES_PER_BLOCK] != 0) std::memcpy(s.data.data(), image.data() + b * BLOCK_BYTES, FRAME_BYTES);
    save->name = save_name(s);
    save->title = save_title_bytes(s);
    return true;
}

bool card_is_on(const CardHistory& h) {
    if (h.open_move) return card_holds(h.steps[h.move_step], HOLDS_EITHER);
    if (h.open_step) return card_holds(h.steps[h.applied], HOLDS_EITHER);
    if (h.applied > 0) return card_holds(h.steps[h.applied - 1], HOLDS_NEW);
    return !h.steps.empty() && card_holds(h.steps.front(), HOLDS_OLD);
}

}  // namespace

std::vector<CardHistory> library_histories(std::vector<std::string>* refused) {
    std::vector<Journal> steps;
    std::vector<Move> moves;
    journals_in_library(&steps, &moves, refused);
    std::map<std::string, std::vector<Journal>> chains;
    for (Journal& s : steps) chains[s.chain].push_back(std::move(s));
    std::vector<CardHistory> histories;
    for (auto& [chain, list] : chains) histories.push_back(assemble(std::move(list), moves));
    std::sort(histories.begin(), histories.end(), [](const CardHistory& a, const CardHistory& b) {
        return a.last_time != b.last_time ? a.last_time > b.last_time : a.last_sequence > b.last_sequence;
    });
    return histories;
}

bool history_cut_off(const CardHistory& h) { return h.open_step || h.open_move; }

int history_of_this_card(const std::vector<CardHistory>& histories, const std::string& link) {
    for (const bool this_link : {true, false}) {
        for (std::size_t i = 0; i < histories.size(); ++i) {
            if ((histories[i].last_link == link) != this_link) continue;
            if (card_is_on(histories[i])) return static_cast<int>(i);
        }
    }
    return -1;
}

std::vector<StepChange> step_changes(const KnownFrames& card, const std::vector<JournalFrame>& writes) {
    std::vector<std::uint8_t> known = card.known;
    Bytes before = card.bytes;
    known.resize(CARD_FRAMES, 0);
    before.resize(CARD_BYTES, 0);
    std::vector<std::uint8_t> written(CARD_FRAMES, 0);
    for (const JournalFrame& f : writes) {
        std::memcpy(before.data() + f.address * FRAME_BYTES, f.old_bytes, FRAME_BYTES);
        known[f.address] = 1;
    }
    Bytes after = before;
    for (const JournalFrame& f : writes) {
        std::memcpy(after.data() + f.address * FRAME_BYTES, f.new_bytes, FRAME_BYTES);
        written[f.address] = 1;
    }
    std::vector<StepChange> changes;
    for (unsigned b = FIRST_DATA_BLOCK; b <= LAST_DATA_BLOCK; ++b) {
        StepChange was{'-', "", ""};
        StepChange is{'+', "", ""};
        const bool had = save_at(before, known, b, &was);
        const bool has = save_at(after, known, b, &is);
        if (had && (!has || is.name != was.name)) changes.push_back(was);
        if (has && (!had || is.name != was.name)) changes.push_back(is);
        if (!had || !has || is.name != was.name) continue;
        // The same save: changed where a frame of its blocks was written.
        std::vector<std::uint8_t> blocks;
        chain_walk(after.data(), BLOCKS, static_cast<std::uint8_t>(b), &blocks);
        bool touched = false;
        for (const std::uint8_t c : blocks) {
            touched = touched || written[c] != 0;
            for (unsigned k = 0; k < FRAMES_PER_BLOCK; ++k) touched = touched || written[c * FRAMES_PER_BLOCK + k] != 0;
        }
        if (touched) changes.push_back({'~', is.name, is.title});
    }
    return changes;
}

std::string step_words(const Journal& step) {
    return "the " + step.verb.substr(0, step.verb.find(' ')) + " of " + local_time_text(step.time, "%Y-%m-%d %H:%M:%S");
}
