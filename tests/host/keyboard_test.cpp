// Number prompts and the confirmation, from the bytes a user types.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/shared.h"
#include "host/keyboard.h"
#include "control/run.h"
#include "tests/support/card_builder.h"
#include "tests/support/program.h"

namespace {

// Feeds `input` as standard input and reads `count` answers with `def`.
std::vector<int> answers(const std::string& input, int count, std::uint8_t def) {
    const std::string path = make_temp_dir() + "/stdin";
    write_file(path, Bytes(input.begin(), input.end()));
    EXPECT_NE(std::freopen(path.c_str(), "rb", stdin), nullptr);
    std::vector<int> got;
    for (int i = 0; i < count; ++i) got.push_back(input_number(def));
    return got;
}

struct NumberCase {
    const char* line;
    int expected;
};

TEST(InputNumber, ConvertsLinesAsTheConsoleReadsThem) {
    const NumberCase cases[] = {
        {"", 77},    {"\r", 77},    {"7", 7},     {"   7", 7}, {"\t7", 7},        {"+7", 7}, {"7abc", 7},
        {"007", 7},  {"abc", 0},    {"+-5", 0},   {"--5", 0},  {"-", 0},          {" ", 0},  {"-1", 255},
        {"256", 0},  {"-241", 15},  {"300", 44},  {"265", 9},  {"4294967297", 1},  // wraps modulo 2^32, a multiple of
                                                                                   // 256
        {" \r7", 7}, {"\r\r7", 77}, {"\v\f7", 7},  // a carriage return is blank after the first character
    };
    for (const NumberCase& c : cases) {
        EXPECT_EQ(line_to_number(c.line, 77), c.expected) << "line '" << c.line << "'";
    }
}

TEST(InputNumber, LinesEndOfInputAndOverlongLines) {
    // A last line without its line feed still counts; then end of input gives 0.
    // (A reader that waits past the end would hang: the alarm ends the test.)
    alarm(5);
    EXPECT_EQ(answers("5\n\n12", 4, 9), (std::vector<int>{5, 9, 12, 0}));
    alarm(0);
    const std::string exact(254, ' ');
    EXPECT_EQ(answers(exact + "9\n", 1, 1), (std::vector<int>{9}));  // 255 characters read whole
    // The 256th character onward is dropped with the rest of the line.
    const std::string longer = std::string(255, ' ') + "8\n3\n";
    EXPECT_EQ(answers(longer, 2, 1), (std::vector<int>{0, 3}));
}

// The run's own start, in-process: what the three timing prompts make of
// their answers (the ACK answer shifted by ten in sixteen bits).
TEST(TimingPrompts, AnswersBecomeTheLinkTiming) {
    struct Case {
        const char* wait;
        const char* ack;
        const char* flame;
        LinkTiming expected;
    };
    const Case cases[] = {
        {"", "", "", {1, 1024, 16}},   {"0", "63", "0", {0, 64512, 0}},          {"", "64", "", {1, 0, 16}},
        {"", "65", "", {1, 1024, 16}}, {"255", "255", "255", {255, 64512, 255}}, {"\r", "\r", "\r", {1, 1024, 16}},
    };
    const int saved_stdout = dup(1);
    for (const Case& c : cases) {
        answers(std::string(c.wait) + "\n" + c.ack + "\n" + c.flame + "\n0\n", 0, 0);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
        link_timing = LinkTiming{};
        const int status = run_qor();
        dup2(saved_stdout, 1);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(link_timing.wait_counter, c.expected.wait_counter) << c.wait;
        EXPECT_EQ(link_timing.ack_limit, c.expected.ack_limit) << c.ack;
        EXPECT_EQ(link_timing.frame_delay_ms, c.expected.frame_delay_ms) << c.flame;
    }
    close(saved_stdout);
}

TEST(Confirm, YesOnlyForOneModulo256OrAnEmptyLine) {
    const char* yes[] = {"", "1", "01", "+1", "1x", "257", "-255", " 1"};
    const char* no[] = {"0", "2", "y", "yes", " "};
    std::string input;
    for (const char* line : yes) input += std::string(line) + "\n";
    for (const char* line : no) input += std::string(line) + "\n";
    const std::string path = make_temp_dir() + "/stdin";
    write_file(path, Bytes(input.begin(), input.end()));
    ASSERT_NE(std::freopen(path.c_str(), "rb", stdin), nullptr);
    for (const char* line : yes) EXPECT_EQ(confirm(), 0) << "'" << line << "'";
    for (const char* line : no) EXPECT_EQ(confirm(), 1) << "'" << line << "'";
    EXPECT_EQ(confirm(), 1) << "end of input never confirms";
}

}  // namespace
