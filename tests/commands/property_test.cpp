// Random cards through every command, end to end. Each seed builds one card
// (mostly well-formed softs with chains in any order, names of every length
// with bytes after the NUL, two-byte titles, free states 0xA0 to 0xAF and an
// arbitrary frame 0; for some seeds broken links, loops, stray middle blocks
// and wrong checksums) and runs every command on it. Every run must end with
// a documented status; the chain-walking commands must touch only directory
// frames 1 to 15 and the frames of blocks 1 to 15; a run with line faults
// must give exactly what the fault-free run gives; and a soft exported and
// imported onto the same card must export again as it was.
#include <gtest/gtest.h>

#include <dirent.h>

#include <map>
#include <random>
#include <set>

#include "tests/support/card_run.h"
#include "tests/support/outcome.h"

namespace {

using Rng = std::mt19937;

unsigned pick(Rng& rng, unsigned low, unsigned high) { return std::uniform_int_distribution<unsigned>(low, high)(rng); }
std::uint8_t byte(Rng& rng) { return static_cast<std::uint8_t>(pick(rng, 0, 255)); }

CardImage random_card(Rng& rng, bool malformed) {
    CardImage card;
    for (std::uint8_t& b : card.bytes) b = byte(rng);  // frame 0 and every data frame arbitrary
    std::vector<unsigned> pool;
    for (unsigned b = 1; b <= 15; ++b) {
        std::uint8_t* f = card.directory(b);
        f[0] = static_cast<std::uint8_t>(0xA0 + pick(rng, 0, 15));  // every free state
        f[8] = pick(rng, 0, 1) != 0 ? 0xFF : byte(rng);
        card.fix_checksum(b);
        pool.push_back(b);
    }
    std::shuffle(pool.begin(), pool.end(), rng);
    std::size_t next = 0;
    while (next < pool.size() && pick(rng, 0, 4) != 0) {
        const unsigned length = std::min<unsigned>(pick(rng, 1, 4), static_cast<unsigned>(pool.size() - next));
        const unsigned name_length = pick(rng, 0, 117);
        std::string name;
        for (unsigned i = 0; i < name_length; ++i) name += static_cast<char>(pick(rng, 1, 255));
        for (unsigned k = 0; k < length; ++k) {
            const unsigned b = pool[next + k];
            const bool last = k + 1 == length;
            const std::uint8_t state = k == 0 ? 0x51 : last ? 0x53 : 0x52;
            const std::uint8_t link = last ? 0xFF : static_cast<std::uint8_t>(pool[next + k + 1] - 1);
            card.set_entry(b, state, link, pick(rng, 0, 1) != 0 ? 0xFF : 0x00, name);
            for (std::size_t i = 10 + name.size() + 1; i < 127; ++i)
                if (pick(rng, 0, 3) == 0) card.directory(b)[i] = byte(rng);  // bytes after the NUL
            card.fix_checksum(b);
        }
        std::string title;  // two-byte characters, sometimes ASCII
        const unsigned characters = pick(rng, 0, 50);
        for (unsigned i = 0; i < characters; ++i) {
            if (pick(rng, 0, 3) == 0) {
                title += static_cast<char>(pick(rng, 0x20, 0x7E));
            } else {
                title += static_cast<char>(pick(rng, 0x81, 0x9F));
                title += static_cast<char>(pick(rng, 0x40, 0xFC));
            }
        }
        card.set_title(pool[next], title.substr(0, 92));
        // The size field as real cards hold it: the soft's bytes, or not set.
        const std::uint32_t size = pick(rng, 0, 1) != 0 ? length * static_cast<std::uint32_t>(T_BLOCK) : 0;
        for (unsigned i = 0; i < 4; ++i) card.directory(pool[next])[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
        card.fix_checksum(pool[next]);
        next += length;
    }
    if (malformed) {
        // Mostly a block of a soft, so that the chain walks meet the fault.
        const unsigned b =
            next > 0 && pick(rng, 0, 3) != 0 ? pool[pick(rng, 0, static_cast<unsigned>(next - 1))] : pick(rng, 1, 15);
        switch (pick(rng, 0, 3)) {
            case 0: card.directory(b)[8] = static_cast<std::uint8_t>(pick(rng, 15, 254)); break;  // off the card
            case 1:
                card.directory(b)[8] = static_cast<std::uint8_t>(pick(rng, 1, 15) - 1);
                break;                                   // any block, loops too
            case 2: card.directory(b)[0] = 0x52; break;  // a stray middle block
            default: break;
        }
        if (pick(rng, 0, 1) != 0) card.directory(pick(rng, 1, 15))[127] ^= 0x5A;  // a wrong checksum
    }
    return card;
}

Outcome run_on(const Start& setup, const std::string& answers, const std::string& faults) {
    return run_outcome(setup, answers, faults);
}

// Whether the records of a soft file run first, middle ..., last.
bool runs_top_middle_last(const Bytes& soft) {
    const std::size_t records = soft.size() / T_RECORD;
    for (std::size_t k = 0; k < records; ++k) {
        const std::uint8_t expected = k == 0 ? 0x51 : k + 1 == records ? 0x53 : 0x52;
        if (soft[k * T_RECORD] != expected) return false;
    }
    return true;
}

// The first block of the soft named like record 0 of `soft`, or 0.
unsigned find_soft(const CardImage& card, const Bytes& soft) {
    for (unsigned b = 1; b <= 15; ++b) {
        const std::uint8_t* f = card.bytes.data() + b * T_FRAME;
        if (f[0] == 0x51 && std::equal(f + 10, f + 127, soft.begin() + 10)) return b;
    }
    return 0;
}

class RandomCards : public ::testing::TestWithParam<int> {};

TEST_P(RandomCards, EveryCommandKeepsItsPromises) {
    const int seed = GetParam();
    Rng rng(static_cast<unsigned>(seed) * 7919U + 17U);
    const bool malformed = seed % 2 == 0;
    const CardImage card = random_card(rng, malformed);
    Start setup{card.bytes, {}};
    setup.files["MC_BLK.DAT"] = Bytes(card.bytes.begin() + T_BLOCK, card.bytes.begin() + 2 * T_BLOCK);
    setup.files["MC_ALL.DAT"] = random_card(rng, false).bytes;
    Bytes soft(T_RECORD * pick(rng, 0, 3) + pick(rng, 0, 2) * 100);
    for (std::uint8_t& b : soft) b = byte(rng);
    setup.files["MC_ONE.DAT"] = soft;

    // A soft's first block, mostly, for the commands that take one.
    std::vector<unsigned> tops;
    for (unsigned b = 1; b <= 15; ++b)
        if (card.bytes[b * T_FRAME] == 0x51) tops.push_back(b);
    const auto soft_block = [&]() {
        const unsigned b = !tops.empty() && pick(rng, 0, 3) != 0
                               ? tops[pick(rng, 0, static_cast<unsigned>(tops.size() - 1))]
                               : pick(rng, 1, 15);
        return std::to_string(b);
    };
    const struct {
        std::string answers;
        std::set<int> statuses;
        bool walks_chains;
    } commands[] = {
        {"9\n", {0}, false},
        {"1\n" + soft_block() + "\n\n", {0, 8, 32}, true},
        {"2\n\n", {0, 4, 16}, true},
        {"3\n" + std::to_string(pick(rng, 0, 15)) + "\n\n", {0}, false},
        {"4\n" + std::to_string(pick(rng, 0, 15)) + "\n\n", {0}, false},
        {"5\n\n", {0}, false},
        {"6\n\n", {0}, false},
        {"7\n" + soft_block() + "\n\n", {0, 8, 32}, true},
        {"8\n\n", {0}, false},
    };
    for (const auto& c : commands) {
        const Outcome clean = run_on(setup, c.answers, "");
        const std::string what = "seed " + std::to_string(seed) + ", answers " + c.answers;
        EXPECT_EQ(c.statuses.count(clean.result.status), 1U) << what << ": status " << clean.result.status;
        EXPECT_TRUE(clean.others.empty()) << what << ": " << clean.others.front();
        if (c.walks_chains) {
            for (const std::string& line : clean.trace) {
                EXPECT_TRUE(in_chain_area(trace_address(line))) << what << ": " << line;
            }
        }
        const Outcome noisy = run_on(setup, c.answers, "flip=0.2,seed=" + std::to_string(seed));
        EXPECT_EQ(noisy.result.out, clean.result.out) << what;
        EXPECT_EQ(noisy.result.status, clean.result.status) << what;
        EXPECT_EQ(noisy.card, clean.card) << what;
        EXPECT_EQ(noisy.files, clean.files) << what;
    }

    // Export, import onto the same card, export again: the same soft, but for
    // the checksums of linked records, which are fresh for their new links.
    for (unsigned b = 1; b <= 15; ++b) {
        if (card.bytes[b * T_FRAME] != 0x51) continue;
        const Outcome exported = run_on(setup, "1\n" + std::to_string(b) + "\n\n", "");
        if (exported.result.status != 0) continue;
        const Bytes first = exported.files.at("MC_ONE.DAT");
        Start after_export{exported.card, {{"MC_ONE.DAT", first}}};
        const Outcome imported = run_on(after_export, "2\n\n", "");
        if (!runs_top_middle_last(first)) {
            // A stray state in the chain: the file is refused, the card kept.
            EXPECT_EQ(imported.result.status, 4) << "seed " << seed << ", block " << b;
            EXPECT_EQ(imported.card, exported.card) << "seed " << seed << ", block " << b;
            continue;
        }
        ASSERT_EQ(imported.result.status, 0) << "seed " << seed << ", block " << b;
        CardImage now;
        now.bytes = imported.card;
        const unsigned top = find_soft(now, first);
        ASSERT_NE(top, 0U);
        const Outcome again = run_on(Start{imported.card, {}}, "1\n" + std::to_string(top) + "\n\n", "");
        ASSERT_EQ(again.result.status, 0);
        Bytes second = again.files.at("MC_ONE.DAT");
        ASSERT_EQ(second.size(), first.size());
        for (std::size_t k = 0; k + 1 < first.size() / T_RECORD; ++k)
            second[k * T_RECORD + 127] = first[k * T_RECORD + 127];
        EXPECT_EQ(second, first) << "seed " << seed << ", block " << b;
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomCards, ::testing::Range(0, 24));

}  // namespace
