// The plan of a write verb: a back end over the one in use whose reads
// reach the card (once a frame: what this run has read already, before
// the plan or in it, is known) and whose writes are only recorded, each
// frame once at its last write; at its end, what it would write, with the
// old bytes of the frames it knows.
#include <cstring>
#include <vector>

#include "control/journal.h"
#include "link/backend.h"
#include "link/frame.h"
#include "link/session.h"

namespace {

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
    // A frame this run has read already is not read again.
    if (address < CARD_FRAMES && plan.read_known[address] != 0) {
        std::memcpy(frame, plan.read_bytes.data() + address * FRAME_BYTES, FRAME_BYTES);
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

Backend planning{"plan", "the plan of a write verb", false, &verb_plan, nullptr, plan_read, plan_write, plan_pause,
                 nullptr};

}  // namespace

void plan_begin() {
    verb_plan = Plan{};
    verb_plan.read_known.assign(CARD_FRAMES, 0);
    verb_plan.read_bytes.assign(CARD_BYTES, 0);
    for (unsigned a = 0; a < CARD_FRAMES; ++a) {
        if (link_known_frame(static_cast<FrameAddress>(a), verb_plan.read_bytes.data() + a * FRAME_BYTES))
            verb_plan.read_known[a] = 1;
    }
    verb_plan.real = link_swap_backend(&planning, true);
}

std::vector<JournalFrame> plan_end(std::vector<bool>* old_known, KnownFrames* card) {
    link_swap_backend(verb_plan.real, false);
    old_known->clear();
    for (JournalFrame& f : verb_plan.writes) {
        const bool known = f.address < CARD_FRAMES && verb_plan.read_known[f.address] != 0;
        if (known) std::memcpy(f.old_bytes, verb_plan.read_bytes.data() + f.address * FRAME_BYTES, FRAME_BYTES);
        old_known->push_back(known);
    }
    std::vector<JournalFrame> writes = std::move(verb_plan.writes);
    // What the plan read is what the card holds: the run knows it now.
    for (unsigned a = 0; a < CARD_FRAMES; ++a) {
        if (verb_plan.read_known[a] != 0)
            link_note_known(static_cast<FrameAddress>(a), verb_plan.read_bytes.data() + a * FRAME_BYTES);
    }
    card->known = std::move(verb_plan.read_known);
    card->bytes = std::move(verb_plan.read_bytes);
    verb_plan = Plan{};
    return writes;
}
