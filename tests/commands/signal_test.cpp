// SIGINT and SIGTERM at random moments of every command, and in a frame that
// never succeeds: the run ends itself with 128 + the signal, leaves no
// temporary file, replaces no host file by a partial one, and the image
// holds exactly the frames the card accepted before the signal.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <map>
#include <random>

#include "tests/support/card_run.h"

namespace {

const char* const FILES[] = {"MC_ONE.DAT", "MC_BLK.DAT", "MC_ALL.DAT"};

class SignalTest : public CardRunTest {
protected:
    void SetUp() override {
        CardRunTest::SetUp();
        base_ = sample_card();
        // Old host files, each a valid input for the write commands.
        CardImage other = CardImage::formatted();
        other.set_entry(1, 0x51, 0xFF, 0xFF, "OLD");
        old_files_["MC_ALL.DAT"] = other.bytes;
        old_files_["MC_BLK.DAT"] = Bytes(other.bytes.begin(), other.bytes.begin() + T_BLOCK);
        Bytes soft(T_RECORD, 0x44);
        std::copy(other.directory(1), other.directory(1) + T_FRAME, soft.begin());
        old_files_["MC_ONE.DAT"] = soft;
    }
    void reset() {
        put_card(base_);
        for (const auto& [name, bytes] : old_files_) write_file(program.path(name), bytes);
    }

    CardImage base_;
    std::map<std::string, Bytes> old_files_;
};

TEST_F(SignalTest, InterruptedAnywhereLosesNothing) {
    const char* commands[] = {"1\n3\n\n", "2\n\n",    "3\n7\n\n", "4\n9\n\n", "5\n\n",
                              "6\n\n",    "7\n3\n\n", "8\n\n",    "9\n"};
    std::mt19937 rng(2026);
    int interrupted = 0;
    for (const char* answers : commands) {
        reset();
        program.signal_number = 0;
        const RunResult reference = run(answers);
        const Bytes final_card = card_bytes();
        std::map<std::string, Bytes> final_files;
        for (const char* name : FILES) final_files[name] = read_file(program.path(name));
        std::vector<unsigned> written;  // the frames the reference wrote, in order
        for (const std::string& line : writes()) written.push_back(trace_address(line));

        for (int round = 0; round < 6; ++round) {
            reset();
            const std::vector<int> signals = interrupt_signals();
            const int sig = signals[static_cast<std::size_t>(round) % signals.size()];
            program.signal_number = sig;
            program.after_bytes = std::uniform_int_distribution<std::size_t>(0, reference.out.size())(rng);
            const RunResult r = run(answers);
            const std::string what = std::string(answers) + " after " + std::to_string(program.after_bytes);
            EXPECT_FALSE(r.killed) << what;
            if (r.status == 128 + sig) {
                ++interrupted;
            } else {
                EXPECT_EQ(r.status, reference.status) << what << ": ended before the signal\n" << r.err;
            }
            EXPECT_TRUE(strays().empty()) << what;
            for (const char* name : FILES) {
                const Bytes now = read_file(program.path(name));
                EXPECT_TRUE(now == old_files_[name] || now == final_files[name]) << what << ": " << name;
            }
            // The accepted writes are a prefix of the reference's. (Where the
            // card is released by the interrupt itself, the attempt it cut
            // short is traced too, as bad.)
            std::vector<std::string> accepted;
            for (const std::string& line : writes())
                if (line.substr(line.size() - 2) == "ok") accepted.push_back(line);
            ASSERT_LE(accepted.size(), written.size()) << what;
            std::map<unsigned, std::size_t> last;  // frame -> index of its last write in the reference
            for (std::size_t i = 0; i < written.size(); ++i) last[written[i]] = i;
            std::map<unsigned, bool> done;
            for (std::size_t i = 0; i < accepted.size(); ++i) {
                ASSERT_EQ(trace_address(accepted[i]), written[i]) << what;
                done[written[i]] = last[written[i]] == i || done[written[i]];
            }
            CardImage now;
            now.bytes = card_bytes();
            CardImage before = base_;
            CardImage after;
            after.bytes = final_card;
            for (unsigned f = 0; f < 1024; ++f) {
                const Bytes got(now.frame(f), now.frame(f) + T_FRAME);
                if (done.count(f) == 0) {
                    EXPECT_EQ(got, Bytes(before.frame(f), before.frame(f) + T_FRAME)) << what << ": frame " << f;
                } else if (done[f]) {
                    EXPECT_EQ(got, Bytes(after.frame(f), after.frame(f) + T_FRAME)) << what << ": frame " << f;
                }
            }
        }
    }
    EXPECT_GT(interrupted, 10) << "most rounds were interrupted mid-run";
}

TEST_F(SignalTest, AFrameThatNeverSucceedsStillEndsOnASignal) {
    // The card never gives up here: only the signal can end the run, however
    // slowly the machine runs it.
    program.env["QOR_SIM_FAULTS"] = "nocard,give_up=100000000";
    for (const char* answers : {"9\n", "5\n\n", "1\n3\n\n", "8\n\n"}) {
        for (int sig : interrupt_signals()) {
            reset();
            program.signal_number = sig;
            program.after_bytes = run_head().size() + 1;
            const RunResult r = run(answers);
            EXPECT_EQ(r.status, 128 + sig) << answers;
            EXPECT_FALSE(r.killed);
            EXPECT_TRUE(strays().empty());
            EXPECT_EQ(card_bytes(), base_.bytes);
            for (const char* name : FILES) EXPECT_EQ(read_file(program.path(name)), old_files_[name]) << answers;
        }
    }
}

TEST_F(SignalTest, AnInterruptedRunSaysWhatItLeft) {
    // No card: the format's first progress line stands before its frame's
    // command, and the console ends with it; nothing reached the card. (An
    // adaptor's write may be stored from when it is sent until its answer,
    // so there the word is "may".)
    SKIP_UNLESS_BIT_LINK("a bit link knows the moment of a write's last byte");
    reset();
    program.env["QOR_SIM_FAULTS"] = "nocard";
    const std::string stuck =
        run_head() + "< Clear All Blocks >\n\n" + CONFIRM + "\n" + "Writting (Block:00 Flame:00/63)\r";
    program.signal_number = SIGINT;
    program.after_bytes = stuck.size();
    RunResult r = run("8\n\n");
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(r.out, stuck);
    EXPECT_EQ(r.err, "qor: run interrupted (signal 2); nothing was written to the card\n");

    // Write All Blocks half-way: the frames the card accepted are named.
    reset();
    program.env.erase("QOR_SIM_FAULTS");
    program.after_bytes = run_head().size() + 8000;
    r = run("6\n\n");
    ASSERT_EQ(r.status, 130);
    unsigned accepted = 0;
    for (const std::string& line : writes()) {
        if (line.substr(line.size() - 2) != "ok") continue;
        EXPECT_EQ(trace_address(line), accepted) << "in order from frame 0";
        ++accepted;
    }
    ASSERT_GT(accepted, 1U);
    const std::string named = "qor: run interrupted (signal 2); frames 0 to " + std::to_string(accepted - 1) +
                              " of the card hold the new data; the rest is as it was\n";
    // The signal may fall between the card's store and the program's count,
    // or while the next frame is sent; which words each moment gets is
    // pinned in process by the interruption report's own test.
    const std::string in_flight = "qor: run interrupted (signal 2); frames 0 to " + std::to_string(accepted - 2) +
                                  " of the card hold the new data; frame " + std::to_string(accepted - 1) +
                                  " may too; the rest is as it was\n";
    const std::string unsent = "qor: run interrupted (signal 2); frames 0 to " + std::to_string(accepted - 1) +
                               " of the card hold the new data; frame " + std::to_string(accepted) +
                               " may too; the rest is as it was\n";
    EXPECT_TRUE(r.err == named || r.err == in_flight || r.err == unsent) << r.err << "accepted " << accepted;
}

TEST_F(SignalTest, AKilledWriteKeepsEveryFrameTheCardAccepted) {
    // The image must be the old card with a prefix of the reference's writes
    // applied: a frame's last write carries its final bytes, any earlier
    // one zeros (these commands zero a frame before they write it again).
    // A kill cannot wait for the trace line of the last stored frame, so the
    // prefix may be one frame longer than the trace shows.
    std::mt19937 rng(98);
    for (const char* answers : {"6\n\n", "8\n\n", "7\n3\n\n"}) {
        reset();
        program.signal_number = 0;
        const RunResult reference = run(answers);
        CardImage after;
        after.bytes = card_bytes();
        std::vector<unsigned> written;
        for (const std::string& line : writes()) written.push_back(trace_address(line));
        std::map<unsigned, std::size_t> last;
        for (std::size_t i = 0; i < written.size(); ++i) last[written[i]] = i;
        for (int round = 0; round < 4; ++round) {
            reset();
            program.signal_number = SIGKILL;
            program.after_bytes = std::uniform_int_distribution<std::size_t>(0, reference.out.size())(rng);
            const RunResult r = run(answers);
            EXPECT_TRUE(r.killed || r.status == 0) << answers;
            EXPECT_TRUE(strays().empty()) << answers;
            const std::size_t accepted = writes().size();
            CardImage now;
            now.bytes = card_bytes();
            bool matches = false;
            for (std::size_t n = accepted; n <= std::min(accepted + 1, written.size()) && !matches; ++n) {
                CardImage expected = base_;
                for (std::size_t i = 0; i < n; ++i) {
                    std::uint8_t* frame = expected.frame(written[i]);
                    if (last[written[i]] == i) {
                        std::copy(after.frame(written[i]), after.frame(written[i]) + T_FRAME, frame);
                    } else {
                        std::fill(frame, frame + T_FRAME, 0);
                    }
                }
                matches = expected.bytes == now.bytes;
            }
            EXPECT_TRUE(matches) << answers << " killed after " << program.after_bytes << " bytes, " << accepted
                                 << " frames accepted";
        }
    }
}

#ifdef QOR_SHIM_BINARY
// A SIGTERM that comes while SIGINT's end is under way (here: while it
// removes the unfinished dump's named temporary file) waits: the run ends
// once, for the first signal, with one report.
TEST_F(SignalTest, ASecondSignalWaitsUntilTheFirstHasEndedTheRun) {
    reset();
    program.binary = QOR_SHIM_BINARY;
    program.env["QOR_SHIM_NO_TMPFILE"] = "1";
    program.env["QOR_SHIM_SIGNAL_AT_UNLINK"] = std::to_string(SIGTERM);
    program.signal_number = SIGINT;
    program.after_bytes = run_head().size() + 5000;
    const RunResult r = run("5\n\n");
    EXPECT_EQ(r.status, 130);
    EXPECT_FALSE(r.killed);
    EXPECT_EQ(r.err, "qor: run interrupted (signal 2); nothing was written to the card\n");
    EXPECT_EQ(read_file(program.path("MC_ALL.DAT")), old_files_["MC_ALL.DAT"]);
    EXPECT_TRUE(strays().empty());
}
#endif

TEST_F(SignalTest, AConsoleThatGoesAwayDoesNotStopACommand) {
    SKIP_UNLESS_POSIX_HOST("SIGPIPE is a POSIX signal");
    reset();
    program.close_output_after = run_head().size() + 500;
    const RunResult r = run("6\n\n");  // Write All Blocks Direct from the old MC_ALL.DAT
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.killed);
    EXPECT_EQ(card_bytes(), old_files_["MC_ALL.DAT"]) << "the whole card was written";
}

}  // namespace
