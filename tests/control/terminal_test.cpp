// The program at a real terminal, under tmux: the screen clear sends the
// cursor home, Shift-JIS titles show as text on a UTF-8 terminal, bytes that
// are no text show as placeholders, and progress lines overwrite each other.
// Through a pipe the same runs give the bytes unchanged.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "host/terminal.h"
#include "tests/support/card_run.h"

namespace {

std::string shell(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    pclose(pipe);
    return out;
}

const char* JAPANESE_TITLE = "\x82\xa0\x8a\xbf\xb1\xb2\xb3";  // あ漢 and half-width ｱｲｳ
const char* BROKEN_TITLE =
    "A\x01"
    "B\x82 C\x7f\x85\x40";  // control bytes, a lone lead, an unassigned pair

CardImage text_card() {
    CardImage card = CardImage::formatted();
    card.set_entry(1, 0x51, 0xFF, 0xFF, "BISLPS-01234");
    card.set_title(1, JAPANESE_TITLE);
    card.set_entry(2, 0x51, 0xFF, 0xFF, "BAD");
    card.set_title(2, BROKEN_TITLE);
    return card;
}

class TerminalTest : public CardRunTest {
protected:
    void SetUp() override {
        CardRunTest::SetUp();
        SKIP_UNLESS_POSIX_HOST("the terminal's conversion of names and titles");
        if (shell("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
        socket_ = "qor-test-" + std::to_string(getpid());
    }
    void TearDown() override {
        if (!socket_.empty()) shell(tmux("kill-server") + " 2>/dev/null");
    }
    std::string tmux(const std::string& args) const { return "tmux -u -L " + socket_ + " -f /dev/null " + args; }

    // Starts the program in a terminal of 100 x 40, by default with a UTF-8
    // locale; `env` is put before the program, `input` pipes its answers in.
    // `redirect` follows the program (such as "2>FILE").
    void start(const std::string& env = "LANG=C.UTF-8 LC_ALL=", const std::string& input = "",
               const std::string& redirect = "") {
        const std::string feed = input.empty() ? "" : "printf '" + input + "' | ";
        const std::string inner =
            "cd " + program.dir + " && " + feed + "env -u LC_CTYPE QOR_SIM_FAULTS=give_up=100000 " + env +
            " QOR_CARD=" + program.path("card.mcr") + " " + QOR_BINARY + " " + redirect + "; echo QOR-END; sleep 60";
        shell(tmux("new-session -d -x 100 -y 40 \"" + inner + "\""));
    }
    void answer(const std::string& text) {
        if (!text.empty()) shell(tmux("send-keys -l '" + text + "'"));
        shell(tmux("send-keys Enter"));
    }
    // The screen's lines; with `joined`, a line the terminal wrapped comes
    // back whole (a notice with a long path is wider than the terminal).
    std::string pane() const { return shell(tmux(joined ? "capture-pane -p -J" : "capture-pane -p")); }
    bool joined = false;
    std::string wait_for(const std::string& needle) const {
        std::string screen;
        for (int i = 0; i < 400; ++i) {  // up to 20 s: a loaded machine's tmux draws late
            screen = pane();
            if (screen.find(needle) != std::string::npos || screen.find("QOR-END") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return screen;
    }
    void dialogue_to(const std::string& command,
                     const std::string& env = "LANG=C.UTF-8 LC_ALL=", const std::string& redirect = "") {
        start(env, "", redirect);
        wait_for("WAIT Counter");
        for (const char* timing : {"0", "1", "0"}) answer(timing);
        EXPECT_EQ(wait_for("Command Menu").substr(0, 19), "[QOR] Version 1.02\n") << "banner on the first line";
        answer(command);
    }

    std::string socket_;
};

TEST_F(TerminalTest, ListingShowsShiftJisAsTextAndPlaceholdersForTheRest) {
    put_card(text_card());
    dialogue_to("9");
    const std::string screen = wait_for("QOR-END");
    EXPECT_EQ(screen.substr(0, 7), "QOR...\n") << "the last clear homed the cursor:\n" << screen;
    EXPECT_NE(screen.find("01:Top-End:BISLPS-01234/\u3042\u6f22\uff71\uff72\uff73\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("02:Top-End:BAD/A\ufffdB\ufffd C\ufffd\ufffd\ufffd\n"), std::string::npos) << screen;
}

TEST_F(TerminalTest, ProgressLinesOverwriteEachOther) {
    dialogue_to("3");
    wait_for("Input Block");
    answer("1");
    wait_for("Are you sure");
    answer("");
    const std::string screen = wait_for("QOR-END");
    EXPECT_NE(screen.find("Reading (Block:01 Flame:63/63)\nCompleted !!"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Flame:62"), std::string::npos) << screen;
}

TEST_F(TerminalTest, AFormatLeavesNoProgressTailBehindItsLastLine) {
    dialogue_to("8");
    wait_for("Are you sure");
    answer("");
    const std::string screen = wait_for("QOR-END");
    EXPECT_NE(screen.find("FAT Clear...\n"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Flame:"), std::string::npos) << screen;
}

TEST_F(TerminalTest, AnErrorAfterAProgressLineShowsNoTailOfIt) {
    mkdir(program.path("MC_BLK.DAT").c_str(), 0755);  // the block cannot be written out
    dialogue_to("3");
    wait_for("Input Block");
    answer("4");
    wait_for("Are you sure");
    answer("");
    const std::string screen = wait_for("QOR-END");
    EXPECT_NE(screen.find("\n--- File open error ---\n"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Flame:"), std::string::npos) << screen;
}

TEST_F(TerminalTest, TheNoticeOfACreatedImageStaysOnScreen) {
    if (!on_sim_link()) GTEST_SKIP() << "the notice is the simulated binding's";
    joined = true;  // however long the temporary directory's path
    std::remove(program.path("card.mcr").c_str());
    const std::string notice =
        "qor: card image " + program.path("card.mcr") + " was missing: created a formatted card\n";
    start();
    wait_for("WAIT Counter");
    for (const char* timing : {"0", "1", "0"}) answer(timing);
    EXPECT_EQ(wait_for("Command Menu").substr(0, notice.size() + 19), notice + "[QOR] Version 1.02\n");
    answer("9");
    const std::string screen = wait_for("QOR-END");
    EXPECT_EQ(screen.substr(0, notice.size() + 7), notice + "QOR...\n") << screen;
    EXPECT_NE(screen.find("15:   -   :"), std::string::npos) << screen;

    // With standard error in a file, the notice is said there once.
    TearDown();
    socket_ += "-file";
    std::remove(program.path("card.mcr").c_str());
    dialogue_to("9", "LANG=C.UTF-8 LC_ALL=", "2>err");
    EXPECT_NE(wait_for("QOR-END").find("15:   -   :"), std::string::npos);
    const Bytes err = read_file(program.path("err"));
    EXPECT_EQ(std::string(err.begin(), err.end()), notice);
}

// The status line is written over itself, on a line of its own below the
// dialogue; with the dialogue going to a file it has the screen alone.
TEST_F(TerminalTest, AFrameThatKeepsFailingSaysSoUntilCtrlC) {
    const struct {
        const char* redirect;
        const char* before;  // what the screen shows above the status line
    } cases[] = {{"", "QOR...\n\n< Read FAT Block & Print >\n\n\n"}, {">out", ""}};
    for (const auto& c : cases) {
        if (c.redirect[0] != '\0') {
            TearDown();
            socket_ += "-file";
        }
        const std::string env = "LANG=C.UTF-8 LC_ALL= QOR_SIM_FAULTS=nocard,give_up=100000";
        if (c.redirect[0] == '\0') {
            dialogue_to("9", env);
        } else {
            start(env, "0\\n1\\n0\\n9\\n", c.redirect);
        }
        std::string screen = wait_for("Ctrl-C ends the run");
        std::this_thread::sleep_for(std::chrono::milliseconds(700));  // rewritten a few times by now
        screen = pane();
        const std::string status = std::string(c.before) + "qor: frame 1 not read after ";
        EXPECT_EQ(screen.substr(0, status.size()), status) << c.redirect << screen;
        EXPECT_EQ(screen.find("not read after", screen.find("not read after") + 1), std::string::npos)
            << "one line, rewritten in place: " << screen;
        shell(tmux("send-keys C-c"));
        screen = wait_for("QOR-END");
        EXPECT_NE(screen.find("qor: run interrupted (signal 2); nothing was written to the card\nQOR-END"),
                  std::string::npos)
            << screen;
    }
}

// One title for each rule of the display: a lead byte at the top of its
// range, 0x80, a byte that starts nothing, a lead byte left at the end, and
// control bytes.
CardImage rule_card() {
    CardImage card = CardImage::formatted();
    const char* titles[] = {"\x9f\x40",
                            "A\x80"
                            "B",
                            "A\xa0"
                            "B",
                            "AB\x82",
                            "A\x01"
                            "B\x7f"
                            "C"};
    for (unsigned b = 1; b <= 5; ++b) {
        const char* names[] = {"T1", "T2", "T3", "T4", "T5"};
        card.set_entry(b, 0x51, 0xFF, 0xFF, names[b - 1]);
        card.set_title(b, titles[b - 1]);
    }
    return card;
}

TEST_F(TerminalTest, EachLocaleShowsTheTitlesByItsRules) {
    const std::string utf8[] = {"\u6a97",
                                "A\ufffd"
                                "B",
                                "A\ufffd"
                                "B",
                                "AB\ufffd",
                                "A\ufffd"
                                "B\ufffd"
                                "C"};
    const std::string plain[] = {"?@", "A?B", "A?B", "AB?", "A?B?C"};
    struct Case {
        const char* env;
        const std::string* shown;
        bool piped;
    };
    const Case cases[] = {
        {"LANG=C.UTF-8 LC_ALL=", utf8, false},
        {"LANG=C.utf8 LC_ALL=", utf8, false},  // the locale's name in lower case
        {"LANG=C LC_ALL=", plain, false},
        {"LANG=C.UTF-8 LC_ALL=", utf8, true},  // answers from a pipe, output to the terminal
    };
    const std::string socket = socket_;
    for (const Case& c : cases) {
        shell(tmux("kill-server") + " 2>/dev/null");
        socket_ = socket + "-" + std::to_string(&c - cases);  // a terminal of its own for each case
        put_card(rule_card());
        if (c.piped) {
            start(c.env, "0\\n1\\n0\\n9\\n");
        } else {
            dialogue_to("9", c.env);
        }
        const std::string screen = wait_for("QOR-END");
        for (unsigned b = 1; b <= 5; ++b) {
            std::string line = "0";
            line += std::to_string(b);
            line += ":Top-End:T";
            line += std::to_string(b);
            line += "/";
            line += c.shown[b - 1];
            line += "\n";
            EXPECT_NE(screen.find(line), std::string::npos)
                << c.env << (c.piped ? " piped" : "") << ": " << line << screen;
        }
    }
}

TEST(TerminalPipe, ThroughAPipeEveryByteStaysAsPrinted) {
    Program program;
    program.dir = make_temp_dir();
    write_file(program.path("card.mcr"), text_card().bytes);
    const RunResult r = program.run(dialogue("9\n"));
    EXPECT_NE(r.out.find(std::string("01:Top-End:BISLPS-01234/") + JAPANESE_TITLE + "\n"), std::string::npos);
    EXPECT_NE(r.out.find(std::string("02:Top-End:BAD/") + BROKEN_TITLE + "\n"), std::string::npos);
    EXPECT_EQ(r.out.substr(0, 4), "\x1b[2J") << "no cursor movement added";
    EXPECT_EQ(r.out.find("\x1b[H"), std::string::npos);
}

}  // namespace

namespace {

// Text as UTF-8, the form of qor-save and the command line: no byte of a
// card goes out as a control byte, a lead byte left at the end shows as a
// placeholder instead of going missing, and DEL is a control too.
TEST(TextAsUtf8, NoCardByteGoesOutRaw) {
    const auto utf8 = [](const std::string& bytes) {
        return text_as_utf8(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    };
    const std::string plain = utf8("AB");
    EXPECT_EQ(plain, "AB");
    for (const std::string& bytes : {std::string("A\x82"), std::string("A\x7f"), std::string("A\x1b[2J"),
                                     std::string("A\x01"), std::string("A\x85\x40")}) {
        const std::string text = utf8(bytes);
        EXPECT_GT(text.size(), 1U) << "nothing dropped";
        EXPECT_EQ(text[0], 'A');
        for (const char c : text) {
            const auto u = static_cast<unsigned char>(c);
            EXPECT_TRUE(u >= 0x20 && u != 0x7F) << "a control byte went out raw: " << static_cast<int>(u);
        }
    }
}

}  // namespace
