// Save lists compared by name and content.
#include "saves/diff.h"

#include <cstring>

#include "card/layout.h"

namespace {

// The n-th save called `name` in `saves`, or null.
const Save* nth_named(const std::vector<Save>& saves, const std::string& name, unsigned n) {
    for (const Save& s : saves) {
        // The name is tested first, so `n` counts down only on a match: with n = 1 the first match
        // lowers it to 0 and the second is returned. The pointer leads into `saves`.
        if (save_name(s) == name && n-- == 0) return &s;
    }
    return nullptr;
}

// How many saves before index `i` of `saves` have its name.
unsigned occurrence(const std::vector<Save>& saves, std::size_t i) {
    unsigned n = 0;
    for (std::size_t k = 0; k < i; ++k) n += save_name(saves[k]) == save_name(saves[i]) ? 1U : 0U;
    return n;
}

}  // namespace

bool saves_alike(const Save& a, const Save& b) {
    if (save_blocks(a) != save_blocks(b) || a.data != b.data) return false;
    // Copies, so that blanking the placement bytes below leaves both saves as they were. front()
    // needs at least one frame on each side.
    Frame fa = a.frames.front();
    Frame fb = b.frames.front();
    for (Frame* f : {&fa, &fb}) {
        (*f)[DIR_LINK] = 0;
        (*f)[DIR_LINK_HIGH] = 0;
        (*f)[FRAME_CHECKSUM] = 0;
    }
    return fa == fb;
}

std::vector<SaveDifference> diff_saves(const std::vector<Save>& before, const std::vector<Save>& after,
                                       unsigned* same) {
    std::vector<SaveDifference> differences;
    *same = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        const std::string name = save_name(before[i]);
        // With two saves of one name before and one after, the second asks for n = 1, finds null
        // and is reported as removed.
        const Save* other = nth_named(after, name, occurrence(before, i));
        if (other == nullptr) {
            differences.push_back({DIFF_REMOVED, name, &before[i], nullptr});
        } else if (!saves_alike(before[i], *other)) {
            // Both pointers lead into the caller's lists, which must outlive the result and stay
            // unmoved.
            differences.push_back({DIFF_CHANGED, name, &before[i], other});
        } else {
            ++*same;
        }
    }
    for (std::size_t i = 0; i < after.size(); ++i) {
        const std::string name = save_name(after[i]);
        // Pairs found on both sides were settled by the first loop, so only the unpaired count
        // here.
        if (nth_named(before, name, occurrence(after, i)) == nullptr) {
            differences.push_back({DIFF_ADDED, name, nullptr, &after[i]});
        }
    }
    return differences;
}
