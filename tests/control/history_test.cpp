// A card's history, end to end: sequences of write verbs, undos, redos and
// resumes, each possibly cut off (SIGKILL) early, half-way or late, on the
// simulated card and through the Arduino reader's fake. Whatever the
// sequence, once its last verb has ended with status 0 the card holds one
// whole state of its history, and history --json says which step the card
// stands by and in what state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <tuple>

#include "tests/support/card_run.h"

namespace {

// A, the card at the start; B and C, two others a restore puts on it; X,
// another card altogether, put in the same reader.
CardImage state_image(char name) {
    CardImage card = sample_card();
    if (name == 'B') {
        card.set_entry(5, 0x51, 0xFF, 0xFF, "BESLES-00005BEE");
        card.fill_block(5, 0xB0);
    }
    if (name == 'C') {
        card.set_entry(6, 0x51, 0xFF, 0xFF, "BESLES-00006SEA");
        card.fill_block(6, 0xC0);
        card.set_entry(5, 0x51, 0xFF, 0xFF, "BESLES-00005BEE");
        card.fill_block(5, 0xB1);
    }
    if (name == 'X') {
        card = CardImage::formatted();
        card.set_entry(1, 0x51, 0xFF, 0xFF, "BESLES-00042OTHER");
        card.fill_block(1, 42);
    }
    return card;
}

std::size_t frames_differing(const Bytes& a, const Bytes& b) {
    std::size_t n = 0;
    for (std::size_t f = 0; f < T_CARD / T_FRAME; ++f)
        n += std::equal(a.begin() + f * T_FRAME, a.begin() + (f + 1) * T_FRAME, b.begin() + f * T_FRAME) ? 0 : 1;
    return n;
}

struct Sequence {
    const char* what;
    // "W:B" a restore of B; "undo", "undo 2", "redo", "resume"; a step or
    // move cut off: "W:B/cut", "undo/cut:A" (the state it goes to); "W:C/force";
    // "card:X" another card in the reader, "card:back" the first one again.
    std::vector<std::string> actions;
    char final_state;
    const char* verb;   // the step the card stands by, in history
    const char* state;  // its state word
    const char* here;   // "after" it, "before" it
};

const Sequence SEQUENCES[] = {
    {"write, undo", {"W:B", "undo"}, 'A', "restore B.mcr", "undone", "before"},
    {"cut write, undo", {"W:B/cut", "undo"}, 'A', "restore B.mcr", "undone", "before"},
    {"cut write, resume", {"W:B/cut", "resume"}, 'B', "restore B.mcr", "done", "after"},
    {"write, cut undo, undo", {"W:B", "undo/cut:A", "undo"}, 'B', "restore B.mcr", "done", "after"},
    {"write, cut undo, resume", {"W:B", "undo/cut:A", "resume"}, 'A', "restore B.mcr", "undone", "before"},
    {"write, undo, cut redo, resume", {"W:B", "undo", "redo/cut:B", "resume"}, 'B', "restore B.mcr", "redone", "after"},
    {"write, undo, cut redo, undo", {"W:B", "undo", "redo/cut:B", "undo"}, 'A', "restore B.mcr", "undone", "before"},
    {"cut write, cut undo, resume", {"W:B/cut", "undo/cut:A", "resume"}, 'A', "restore B.mcr", "undone", "before"},
    {"cut write, cut undo, undo", {"W:B/cut", "undo/cut:A", "undo"}, 'B', "restore B.mcr", "done", "after"},
    {"two writes, undo 2, redo 2", {"W:B", "W:C", "undo 2", "redo 2"}, 'C', "restore C.mcr", "redone", "after"},
    {"write, cut write, undo 2", {"W:B", "W:C/cut", "undo 2"}, 'A', "restore B.mcr", "undone", "before"},
    {"cut write passed over", {"W:B/cut", "W:C/force"}, 'C', "restore C.mcr", "done", "after"},
    {"a write that changes nothing is no step", {"W:B", "W:B", "undo"}, 'A', "restore B.mcr", "undone", "before"},
    {"a new write drops what was undone", {"W:B", "undo", "W:C", "undo"}, 'A', "restore C.mcr", "undone", "before"},
    {"another card on the port, then the first again",
     {"W:B/cut", "card:X", "W:C", "card:back", "resume"},
     'B',
     "restore B.mcr",
     "done",
     "after"},
    {"the old bytes again after later work",
     {"W:B/cut", "card:X", "W:C", "W:A", "resume"},
     'A',
     "restore A.mcr",
     "done",
     "after"},
};

// Where a cut lands, in the frames its move would write.
enum Cut { CUT_EARLY, CUT_MIDDLE, CUT_LATE };

std::vector<std::string> read_lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
        lines.push_back(text.substr(from, end - from));
    return lines;
}

class HistoryTest : public CardRunTest,
                    public ::testing::WithParamInterface<std::tuple<const char*, std::size_t, Cut>> {
protected:
    void SetUp() override {
        CardRunTest::SetUp();
        program.binary = QOR_BINARY;  // each link as named, whatever link the suite tests
        if (std::string(std::get<0>(GetParam())) != "sim") {
            program.binary = QOR_ADAPTOR_FAKE_BINARY;
            program.env["QOR_LINK"] = std::get<0>(GetParam());
        }
        for (const char s : {'A', 'B', 'C'}) write_file(program.path(std::string(1, s) + ".mcr"), state_image(s).bytes);
    }
    RunResult verb(std::vector<std::string> args, std::size_t cut_after = 0) {
        Program p = program;
        p.args = std::move(args);
        p.args.emplace_back("--yes");
        if (std::string(std::get<0>(GetParam())) != "sim") p.args.emplace_back("--no-verify");
        std::remove(program.path("trace").c_str());
        // The card kills the run as it stores that frame, before the
        // program has its answer.
        if (cut_after != 0) kill_as_write_is_stored(&p, cut_after);
        return p.run("");
    }
};

TEST_P(HistoryTest, AfterTheLastVerbTheCardHoldsOneWholeStateOfItsHistory) {
    const Sequence& s = SEQUENCES[std::get<1>(GetParam())];
    const Cut cut = std::get<2>(GetParam());
    put_card(state_image('A'));
    Bytes first_card;
    std::string said;
    bool first_cut = true;
    for (const std::string& action : s.actions) {
        const std::string what = std::string(s.what) + ": " + action;
        if (action.rfind("card:", 0) == 0) {
            if (action == "card:back") {
                put_card(CardImage{first_card});
            } else {
                first_card = card_bytes();
                put_card(state_image(action[5]));
            }
            continue;
        }
        const bool cut_off = action.find("/cut") != std::string::npos;
        std::vector<std::string> args;
        char target = 0;
        if (action.rfind("W:", 0) == 0) {
            target = action[2];
            args = {"restore", std::string(1, target) + ".mcr"};
            if (action.find("/force") != std::string::npos) args.emplace_back("--force");
        } else {
            const std::string verb = action.substr(0, action.find('/'));
            args = {verb.substr(0, verb.find(' '))};
            if (verb.find(' ') != std::string::npos) args.push_back(verb.substr(verb.find(' ') + 1));
            if (cut_off) target = action.back();
        }
        std::size_t after = 0;
        if (cut_off) {
            const std::size_t frames = frames_differing(card_bytes(), state_image(target).bytes);
            ASSERT_GT(frames, 4U) << what;
            // The sequence's first cut lands where asked; a later one (a
            // move over what the first left) half-way.
            after = !first_cut || cut == CUT_MIDDLE ? frames / 2 : cut == CUT_EARLY ? frames / 8 : frames;
            first_cut = false;
        }
        const RunResult r = verb(args, after);
        said = r.err;
        if (cut_off) {
            ASSERT_EQ(r.status, 128 + 9) << what << ": " << r.err;
        } else {
            ASSERT_EQ(r.status, 0) << what << ": " << r.err;
        }
    }
    EXPECT_EQ(card_bytes(), state_image(s.final_state).bytes) << s.what << ": " << said;
    // history needs no card: the reader may be empty.
    Program h = program;
    h.binary = QOR_BINARY;
    h.env["QOR_SIM_FAULTS"] = "nocard";
    h.args = {"history", "--json"};
    const RunResult listed = h.run("");
    ASSERT_EQ(listed.status, 0) << listed.err;
    const std::string line_of = std::string("\"verb\":\"") + s.verb + "\",\"state\":\"" + s.state + "\"";
    bool found = false;
    for (const std::string& line : read_lines_of(listed.out)) {
        if (line.find(line_of) != std::string::npos &&
            line.find(std::string("\"here\":\"") + s.here + "\"") != std::string::npos)
            found = true;
    }
    EXPECT_TRUE(found) << s.what << ": no step " << line_of << " with the card " << s.here << " it in\n" << listed.out;
    // And nothing is said cut off any more.
    const RunResult after = verb({"list"});
    EXPECT_EQ(after.err.find("cut off"), std::string::npos) << s.what << ": " << after.err;
}

std::string sequence_name(const ::testing::TestParamInfo<std::tuple<const char*, std::size_t, Cut>>& p) {
    std::string name = std::string(std::get<0>(p.param)) + "_" + SEQUENCES[std::get<1>(p.param)].what + "_" +
                       (std::get<2>(p.param) == CUT_EARLY    ? "early"
                        : std::get<2>(p.param) == CUT_MIDDLE ? "middle"
                                                             : "late");
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

// Each sequence with a cut at the three places on the simulated card, at
// the middle through the adaptor; one without a cut once.
std::vector<std::tuple<const char*, std::size_t, Cut>> cases(const char* link, bool every_cut) {
    std::vector<std::tuple<const char*, std::size_t, Cut>> all;
    for (std::size_t i = 0; i < sizeof SEQUENCES / sizeof SEQUENCES[0]; ++i) {
        bool cuts = false;
        for (const std::string& a : SEQUENCES[i].actions) cuts = cuts || a.find("/cut") != std::string::npos;
        for (const Cut c : {CUT_EARLY, CUT_MIDDLE, CUT_LATE}) {
            if (c == CUT_MIDDLE || (cuts && every_cut)) all.emplace_back(link, i, c);
        }
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Sim, HistoryTest, ::testing::ValuesIn(cases("sim", true)), sequence_name);
INSTANTIATE_TEST_SUITE_P(Adaptor, HistoryTest, ::testing::ValuesIn(cases("memcarduino", false)), sequence_name);

}  // namespace
