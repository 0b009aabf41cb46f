// Two lists of saves compared save by save: a save is known by its name
// (the n-th save of a name on one side pairs with the n-th on the other),
// and two saves of one name are the same when their blocks hold the same
// bytes and their first directory frames agree in every byte but the link
// and the checksum, which follow from where a card keeps a save.
#pragma once

#include <string>
#include <vector>

#include "saves/model.h"

enum DiffKind { DIFF_ADDED, DIFF_REMOVED, DIFF_CHANGED };

struct SaveDifference {
    DiffKind kind;
    std::string name;
    const Save* before;  // null where added
    const Save* after;   // null where removed
};

// Whether two saves of one name hold the same: the blocks first by count.
bool saves_alike(const Save& a, const Save& b);
// The differences from `before` to `after`: the removed and changed in the
// order of `before`, then the added in the order of `after`. *same counts
// the saves both hold alike.
std::vector<SaveDifference> diff_saves(const std::vector<Save>& before, const std::vector<Save>& after, unsigned* same);
