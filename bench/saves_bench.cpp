// Timing harness for saves as people keep them: qor-save split of a full
// card into one card per game and join of those cards back, each as a
// whole process (best of ten), and a save's icon drawn as PNG and as GIF
// in process (the mean of a thousand).
// Run: BUILD/bench/qor_saves_bench
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/full_card.h"
#include "card/layout.h"
#include "pictures/pictures.h"
#include "saves/games.h"

#ifndef QOR_SAVE_BINARY
#error "QOR_SAVE_BINARY must name the built qor-save"
#endif

namespace {

// Writes a full card to a temporary folder, then times qor-save splitting it by game and joining
// the results, with each join reading the files its round's split has just made. Afterwards it
// draws one save's icon many times inside this process, with no start-up cost in the figure.
// Whole-process figures are the best round, icon figures a mean, and all are in milliseconds.
constexpr int ROUNDS = 10;
constexpr int ICONS = 1000;

// args holds only what follows the program name, and its relative paths are resolved in dir, since
// the child alone changes folder. QOR_SAVE_BINARY therefore has to be an absolute path.
double run(const std::string& dir, const std::vector<std::string>& args) {
    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        std::vector<char*> argv{const_cast<char*>(QOR_SAVE_BINARY)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::freopen("/dev/null", "w", stdout);
        execv(QOR_SAVE_BINARY, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A failure ends the whole bench, because a join cannot be timed without the cards of its
    // split.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "qor-save failed\n");
        std::exit(1);
    }
    return since(start);
}

}  // namespace

int main() {
    char pattern[] = "/tmp/qor-saves-bench-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const Card card = full_card();
    FILE* f = std::fopen((dir + "/card.mcr").c_str(), "wb");
    std::fwrite(card.image.data(), 1, card.image.size(), f);
    std::fclose(f);
    double split = 1e9;
    double join = 1e9;
    for (int i = 0; i < ROUNDS; ++i) {
        // Each split starts without the previous round's cards; the removal is outside the timed
        // part.
        std::system(("rm -rf " + dir + "/sd").c_str());
        split = std::min(split, run(dir, {"split", "card.mcr", "sd", "--layout", "memcardpro"}));
        std::vector<std::string> args{"join", "--force"};
        // full_card numbers its games b % 5, so codes 00000 to 00004 hold three saves each; game 3
        // gives sd/MemoryCards/SLUS-00003/SLUS-00003-1.mcd.
        for (unsigned g = 0; g < 5; ++g) {
            char path[64];
            std::snprintf(path, sizeof path, "sd/MemoryCards/SLUS-%05u/SLUS-%05u-1.mcd", g, g);
            args.emplace_back(path);
        }
        args.emplace_back("-o");
        // back.mcr stays between rounds, so from the second on the output already exists, which is
        // what --force is for.
        args.emplace_back("back.mcr");
        join = std::min(join, run(dir, args));
    }
    std::printf("split of a full card into 5 games' cards, whole process: %.2f ms (best of %d)\n", split, ROUNDS);
    std::printf("join of those 5 cards onto one, whole process:          %.2f ms (best of %d)\n", join, ROUNDS);

    Save save;
    std::string error;
    save_from_card(card, 1, &save, &error);
    Icon icon;
    save_icon(save, &icon);
    for (const bool gif : {false, true}) {
        // A format this build cannot draw is passed over and prints no line.
        if (gif ? !pictures_have_gif() : !pictures_have_png()) continue;
        Bytes out;
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < ICONS; ++i) {
            if (!(gif ? icon_gif(icon, 1, &out, &error) : icon_png(icon, 1, &out, &error))) return 1;
        }
        // since gives the milliseconds of the whole loop, so a loop of 50 ms prints as 0.050 ms an
        // icon. The GIF encodes three frames to the PNG's one, so the two figures are not like for
        // like.
        std::printf("an icon as %s (%s): %.3f ms\n", gif ? "GIF" : "PNG", gif ? "three frames" : "the first frame",
                    since(start) / ICONS);
    }
    std::system(("rm -rf " + dir).c_str());
    return 0;
}
