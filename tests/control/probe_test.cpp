// qor probe on each kind of simulated card, through the link the suite
// tests (the simulated card's own, or an adaptor's fake): its verdict and
// what each check could see there; a whole-card write refused on a card
// whose halves are one cell, and an import above its half; a probe cut
// off in its trial write put back by undo to the exact card.
#include <gtest/gtest.h>
#include <signal.h>

#include "tests/support/card_run.h"

namespace {

class ProbeTest : public CardRunTest {
protected:
    RunResult verb(std::vector<std::string> args, const std::string& faults = "") {
        Program p = program;
        p.args = std::move(args);
        p.args.emplace_back("--flame=0");  // no pause after a frame, on the GPIO lines too
        if (!faults.empty()) p.env["QOR_SIM_FAULTS"] = faults;
        return p.run("");
    }
};

TEST_F(ProbeTest, EachKindOfCardGetsItsVerdict) {
    // What the link can ask: the card's own bytes (the bit link, the PS3
    // adaptor), or frame commands only (the serial adaptors).
    const bool own_bytes = link_clocks_bits() || test_link() == "ps3";
    struct Case {
        const char* faults;
        const char* verdict;
    };
    const Case cases[] = {
        {"", "verdict: a genuine card\n"},
        {"third_party", "verdict: a third-party card, 128 KiB\n"},
        {"half",
         "verdict: a 64 KiB card sold as 128 KiB: do not restore a full card to it; only blocks 1-7 are safe\n"},
        {"weak=0.02,seed=5", "verdict: a genuine card, with weak frames ("},
    };
    for (const Case& c : cases) {
        put_card(sample_card());
        std::vector<std::string> args = {"probe"};
        if (std::string(c.faults).rfind("weak", 0) == 0) args.emplace_back("--health");
        const RunResult r = verb(args, c.faults);
        EXPECT_EQ(r.status, 0) << c.faults << ": " << r.err;
        EXPECT_NE(r.out.find(c.verdict), std::string::npos) << c.faults << ":\n" << r.out;
        EXPECT_EQ(r.out.find("Get ID            not possible through this adaptor") == std::string::npos, own_bytes)
            << r.out;
        EXPECT_EQ(card_bytes(), sample_card().bytes) << c.faults << ": the card as it was";
    }
    const RunResult json = verb({"probe", "--json"}, "half");
    EXPECT_NE(json.out.find("\"capacity\":\"64 KiB\""), std::string::npos) << json.out;
}

TEST_F(ProbeTest, NoWriteThatAHalfCardWouldSpoil) {
    write_file(program.path("want.mcr"), sample_card().bytes);
    write_file(program.path("one.mcs"), mcs_save(1, "BESLES-00077ONE", "ONE"));
    CardImage upper_free = CardImage::formatted();
    for (unsigned b = 1; b <= 7; ++b)
        upper_free.set_entry(b, 0x51, 0xFF, 0xFF, "BESLES-0000" + std::to_string(b) + "X");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"restore", "want.mcr"}, {"format"}, {"import", "one.mcs"}}) {
        put_card(args[0] == "import" ? upper_free : CardImage::formatted());
        const Bytes before = card_bytes();
        std::vector<std::string> all = args;
        all.emplace_back("--yes");
        const RunResult r = verb(all, "half");
        EXPECT_EQ(r.status, 64) << args[0] << ": " << r.err;
        EXPECT_NE(r.err.find("a 64 KiB card sold as 128 KiB"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("nothing was written (qor probe says more; --force writes all the same)"),
                  std::string::npos);
        EXPECT_EQ(card_bytes(), before) << args[0];
    }
    // Below the half, and on a card that is what it says, it writes.
    put_card(CardImage::formatted());
    EXPECT_EQ(verb({"import", "--yes", "one.mcs"}, "half").status, 0);
    EXPECT_EQ(verb({"restore", "--yes", "want.mcr"}).status, 0);
    EXPECT_EQ(card_bytes(), sample_card().bytes);
}

// Cut off between its pattern and the frame put back, a probe is put
// back by undo (or resume) to the exact card.
TEST_F(ProbeTest, AProbeCutOffIsPutBackExactly) {
    for (const char* then : {"undo", "resume"}) {
        put_card(CardImage::formatted());  // frames 0 and 512 alike on a half card: the trial runs
        const Bytes before = card_bytes();
        Program p = program;
        p.args = {"probe"};
        p.env["QOR_SIM_FAULTS"] = "half";
        kill_as_write_is_stored(&p, 1);
        const RunResult cut = p.run("");
        ASSERT_EQ(cut.status, 128 + SIGKILL) << cut.err;
        EXPECT_NE(card_bytes(), before) << "the pattern is on the card";
        const RunResult listed = verb({"list"}, "half");
        EXPECT_NE(listed.err.find("the probe of "), std::string::npos) << listed.err;
        const RunResult back = verb({then, "--yes"}, "half");
        EXPECT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(card_bytes(), before) << then;
        EXPECT_EQ(verb({"list"}, "half").err.find("cut off"), std::string::npos) << then;
    }
}

}  // namespace
