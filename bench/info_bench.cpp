// Timing harness for qor-save info over a collection of 1,000 card images,
// the kind people keep: one run over all of them, text without icons and
// JSON, best of five. Every file is read once, in one read.
// Run: BUILD/bench/qor_info_bench
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifndef QOR_SAVE_BINARY
#error "QOR_SAVE_BINARY must name the built qor-save"
#endif

namespace {

// Builds a temporary folder of card images, then times the qor-save program over all of them in
// one process per run, once for text and once for JSON in each round. The images are written
// before any timing starts, and both argument lists name the same files in the same order, so the
// two figures cover equal work. The lower of the rounds is kept for each form. The folder is
// emptied and removed at the end.
constexpr int IMAGES = 1000;
constexpr int ROUNDS = 5;
constexpr std::size_t CARD_BYTES = 131072;

// A formatted card with `saves` one-block saves on blocks 1 up.
std::vector<unsigned char> card(int seed, int saves) {
    std::vector<unsigned char> image(CARD_BYTES, 0);
    image[0] = 'M';
    image[1] = 'C';
    // The checksum of frame 0 is the XOR of its first 127 bytes; only two are set, so 0x4D ^ 0x43
    // = 0x0E.
    image[127] = 0x0E;
    for (int b = 1; b <= 15; ++b) {
        unsigned char* f = image.data() + b * 128;
        const bool used = b <= saves;
        f[0] = used ? 0x51 : 0xA0;
        f[8] = 0xFF;
        f[9] = 0xFF;
        if (used) std::snprintf(reinterpret_cast<char*>(f + 10), 21, "BISLPS-%05dSAVE%02d", seed % 100000, b);
        // The XOR must come after the last change to bytes 0 to 126, the name included, or the
        // stored checksum no longer fits the frame.
        unsigned char x = 0;
        for (int i = 0; i < 127; ++i) x ^= f[i];
        f[127] = x;
        if (used) {
            unsigned char* t = image.data() + b * 8192;
            t[0] = 'S';
            t[1] = 'C';
            t[2] = 0x11;
            t[3] = 1;
            std::snprintf(reinterpret_cast<char*>(t + 4), 64, "SAVE %d OF CARD %d", b, seed);
        }
    }
    return image;
}

// Unlike a shell, execv adds no program name, so args[0] must already be the binary's path. The
// time covers fork, exec, the work and the exit.
double run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        std::freopen("/dev/null", "w", stdout);
        execv(QOR_SAVE_BINARY, argv.data());
        // Reached only when execv fails; _exit leaves the stdio buffers copied from the parent
        // unflushed. The parent then prints the raw wait status, 127 * 256 = 32512.
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "qor-save ended with %d\n", status);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    char pattern[] = "/tmp/qor-info-bench-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    std::vector<std::string> text{QOR_SAVE_BINARY, "info", "--no-icons"};
    std::vector<std::string> json{QOR_SAVE_BINARY, "info", "--json"};
    for (int i = 0; i < IMAGES; ++i) {
        const std::string path = dir + "/card" + std::to_string(i) + ".mcr";
        // Saves run from 1 to 15 and start over: image 14 is full, image 15 has one save again.
        // Over 1,000 images that makes 7,975 saves.
        const std::vector<unsigned char> image = card(i, 1 + i % 15);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(image.data(), 1, image.size(), f);
        std::fclose(f);
        // Every path goes onto one command line, some 39 bytes each, so a much larger IMAGES can
        // meet the system's limit on execv arguments.
        text.push_back(path);
        json.push_back(path);
    }
    double best_text = 1e9;
    double best_json = 1e9;
    for (int r = 0; r < ROUNDS; ++r) {
        best_text = std::min(best_text, run(text));
        best_json = std::min(best_json, run(json));
    }
    std::printf("qor-save info over %d card images: %.1f ms, %.0f images per second (text)\n", IMAGES, best_text * 1e3,
                IMAGES / best_text);
    std::printf("qor-save info --json over %d card images: %.1f ms, %.0f images per second\n", IMAGES, best_json * 1e3,
                IMAGES / best_json);
    // rmdir takes only an empty folder, so these names must match the ones written above.
    for (int i = 0; i < IMAGES; ++i) std::remove((dir + "/card" + std::to_string(i) + ".mcr").c_str());
    rmdir(dir.c_str());
    return 0;
}
