// Whole-process figures of the built program against the simulated card:
// wall time and peak memory of a whole-card read, the time of one block at
// the default timings above its mandated pauses, and the busy wait's cost
// at three values of the WAIT counter. Each figure is the best of several
// runs. Run: BUILD/bench/qor_run_bench
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Runs the built program as a child with scripted keyboard input and takes its wall time and peak
// memory. Each script first answers the three timing prompts, then gives a command. A run that
// starts and exits without a command serves as the baseline, which is subtracted so that the later
// figures show the reading alone. All runs share one folder and one card image, which an untimed
// first run creates.
struct Figure {
    double seconds;
    long max_rss_kib;
};

std::string work_dir() {
    char pattern[] = "/tmp/qor-bench-XXXXXX";
    return mkdtemp(pattern);
}

// The script goes through a file, so the child reads end of file once it is used up. Writing it
// happens before the clock starts.
Figure run_once(const std::string& dir, const std::string& input) {
    const std::string input_path = dir + "/input";
    FILE* f = std::fopen(input_path.c_str(), "wb");
    std::fwrite(input.data(), 1, input.size(), f);
    std::fclose(f);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        const int in = open(input_path.c_str(), O_RDONLY);
        const int null = open("/dev/null", O_WRONLY);
        dup2(in, 0);
        dup2(null, 1);
        dup2(null, 2);
        // Settings inherited from the caller's shell would change what the simulator does, and so
        // the figures.
        unsetenv("QOR_SIM_FAULTS");
        unsetenv("QOR_SIM_TRACE");
        unsetenv("QOR_SIM_PORTLOG");
        setenv("QOR_CARD", (dir + "/card.mcr").c_str(), 1);
        // The folder has changed by now, so a relative QOR_BINARY would be looked up inside dir.
        execl(QOR_BINARY, QOR_BINARY, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this one child, where getrusage would give the largest of all
    // children so far. Linux counts ru_maxrss in KiB.
    wait4(child, &status, 0, &usage);
    const auto t1 = std::chrono::steady_clock::now();
    return {std::chrono::duration<double>(t1 - t0).count(), usage.ru_maxrss};
}

// Time keeps its lowest round, but memory its highest, as a peak has to cover every round.
Figure best(const std::string& dir, const std::string& input, int rounds) {
    Figure b{1e300, 0};
    for (int i = 0; i < rounds; ++i) {
        const Figure f = run_once(dir, input);
        if (f.seconds < b.seconds) b.seconds = f.seconds;
        if (f.max_rss_kib > b.max_rss_kib) b.max_rss_kib = f.max_rss_kib;
    }
    return b;
}

}  // namespace

int main() {
    const std::string dir = work_dir();
    run_once(dir, "0\n1\n0\n0\n");  // creates the card image
    const Figure nothing = best(dir, "0\n1\n0\n0\n", 7);
    const Figure whole = best(dir, "0\n1\n0\n5\n\n", 5);
    std::printf("start and exit, no command:           %8.1f ms\n", nothing.seconds * 1e3);
    std::printf("Read All Blocks Direct, WAIT 0 ACK 1 FLAME 0: %8.1f ms wall, peak memory %ld KiB\n",
                whole.seconds * 1e3, whole.max_rss_kib);

    // One block is 64 frames with a 16 ms pause each, 1.024 s in all.
    const double pauses = 64 * 0.016;
    const Figure block = best(dir, "\n\n\n3\n0\n\n", 3);
    const double above = block.seconds - nothing.seconds - pauses;
    std::printf("Read One Block Direct, default timings: %8.1f ms, %.1f ms above the 64 x 16 ms pauses (%.2f%%)\n",
                block.seconds * 1e3, above * 1e3, 100.0 * above / pauses);

    // 1,024 frames of 140 exchanged bytes make 1,146,880 bits.
    const double bits = 1024.0 * 140 * 8;
    double at[3] = {};
    const int waits[3] = {0, 128, 255};
    for (int i = 0; i < 3; ++i) {
        at[i] = best(dir, std::to_string(waits[i]) + "\n1\n0\n5\n\n", 3).seconds;
        std::printf("Read All Blocks Direct, WAIT %3d:       %8.1f ms, %6.2f ns per bit\n", waits[i], at[i] * 1e3,
                    (at[i] - nothing.seconds) / bits * 1e9);
    }
    // Subtracting the WAIT 0 run removes start-up and link work together. At WAIT 128 there are
    // 146,800,640 counts, so 0.147 s more than WAIT 0 means about 1 ns per count.
    const double per_count_128 = (at[1] - at[0]) / bits / 128 * 1e9;
    const double per_count_255 = (at[2] - at[0]) / bits / 255 * 1e9;
    std::printf(
        "busy wait: %.3f ns per count from WAIT 128, %.3f ns per count from WAIT 255 (a straight line when equal)\n",
        per_count_128, per_count_255);
    return 0;
}
