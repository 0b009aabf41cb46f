// What each verb costs on a real adaptor's pace, against its floor: the
// frame reads and writes its safety needs and no more (a backup: every
// frame read once; a restore: the journal's read of the card, then a write
// and a read-back of each frame that differs; an import or a delete: the
// directory frames it needs, the old bytes of the frames it writes, a
// write and a read-back of each that changes, and where it writes above
// frame 511 the capacity check's one frame; a listing: the directory and
// the title frames). Two links: a responder on a pseudo-terminal that speaks the
// Arduino reader's protocol at its firmware's pace (a read answered
// 23.4 ms after the command came, a write 30 ms), and the PS3 adaptor's
// back end over its fake of libusb at 13 ms a command. For each verb the
// commands counted, the floor's, the time against the floor's time, and
// the ratio.
// Run: BUILD/bench/qor_verb_cost_bench [SCALE]  (SCALE < 1 runs faster
// than the adaptors do, for a quick look; the ratios are then pessimistic)
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifndef QOR_BINARY
#error "QOR_BINARY must name the built program"
#endif

#include "bench/full_card.h"
#include "bench/read_exact.h"
#include "saves/formats.h"

namespace {

constexpr double READ_MS = 23.4;  // the Arduino reader's firmware, a frame read
constexpr double WRITE_MS = 30.0;
constexpr double PS3_MS = 13.0;  // the PS3 adaptor, a command
constexpr unsigned FRAMES = 1024;
double scale = 1.0;

struct Counts {
    unsigned reads = 0;
    unsigned writes = 0;
};

// The Arduino reader at its firmware's pace, over a card in memory.
struct Reader {
    std::mutex lock;
    Bytes card;
    Counts counts;
};
Reader reader;

void wait_until(Clock::time_point at) { std::this_thread::sleep_until(at); }

void respond(int fd) {
    std::uint8_t c = 0;
    while (read_exact(fd, &c, 1)) {
        const auto came = Clock::now();
        if (c == 0xA0) (void)!write(fd, "MCDINO", 6);
        if (c == 0xA1) {
            const std::uint8_t version = 0x09;
            (void)!write(fd, &version, 1);
        }
        if (c == 0xA2) {
            std::uint8_t a[2];
            if (!read_exact(fd, a, 2)) return;
            std::uint8_t answer[130];
            {
                const std::lock_guard<std::mutex> hold(reader.lock);
                ++reader.counts.reads;
                const std::size_t at = ((a[0] << 8 | a[1]) % FRAMES) * FRAME_BYTES;
                std::memcpy(answer, reader.card.data() + at, FRAME_BYTES);
            }
            std::uint8_t sum = a[0] ^ a[1];
            for (std::size_t i = 0; i < FRAME_BYTES; ++i) sum ^= answer[i];
            answer[128] = sum;
            answer[129] = 0x47;
            wait_until(came + std::chrono::microseconds(static_cast<long>(READ_MS * 1000 * scale)));
            (void)!write(fd, answer, sizeof answer);
        }
        if (c == 0xA3) {
            std::uint8_t rest[131];
            if (!read_exact(fd, rest, sizeof rest)) return;
            {
                const std::lock_guard<std::mutex> hold(reader.lock);
                ++reader.counts.writes;
                std::memcpy(reader.card.data() + ((rest[0] << 8 | rest[1]) % FRAMES) * FRAME_BYTES, rest + 2,
                            FRAME_BYTES);
            }
            wait_until(came + std::chrono::microseconds(static_cast<long>(WRITE_MS * 1000 * scale)));
            const std::uint8_t good = 0x47;
            (void)!write(fd, &good, 1);
        }
    }
}

std::string work;
std::string port;

void put_file(const std::string& name, const Bytes& bytes) {
    std::ofstream(work + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes get_file(const std::string& name) {
    std::ifstream in(work + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The run of one verb: its time in seconds.
double run(const std::string& binary, const std::vector<std::string>& env, const std::vector<std::string>& args) {
    std::system(("rm -rf " + work + "/library").c_str());
    std::fflush(stdout);
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(work.c_str()) != 0) _exit(127);
        std::vector<std::string> all = {binary, "--quiet", "--yes"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (std::freopen("/dev/null", "w", stderr) == nullptr) _exit(127);
        if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
        setenv("QOR_LIBRARY", (work + "/library").c_str(), 1);
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "  (%s ended with %d)\n", args[0].c_str(), status);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

unsigned differing(const Bytes& a, const Bytes& b) {
    unsigned n = 0;
    for (unsigned f = 0; f < FRAMES; ++f) n += std::memcmp(&a[f * FRAME_BYTES], &b[f * FRAME_BYTES], FRAME_BYTES) != 0;
    return n;
}

struct Scenario {
    const char* what;
    Bytes before;
    std::vector<std::string> args;
    unsigned floor_reads;  // besides the read-backs, one a write
};

struct Link {
    const char* name;
    std::string binary;
    std::vector<std::string> env;
    double read_ms;
    double write_ms;
    Counts (*count)();
    void (*put_card)(const Bytes& card);
    Bytes (*card)();
};

Counts reader_counts() {
    const std::lock_guard<std::mutex> hold(reader.lock);
    return reader.counts;
}
void reader_put(const Bytes& card) {
    const std::lock_guard<std::mutex> hold(reader.lock);
    reader.card = card;
    reader.counts = Counts{};
}
Bytes reader_card() {
    const std::lock_guard<std::mutex> hold(reader.lock);
    return reader.card;
}

// The PS3 fake's simulated card keeps its image in a file and its trace.
Counts trace_counts() {
    Counts c;
    std::ifstream in(work + "/trace");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("R ", 0) == 0) ++c.reads;
        if (line.rfind("W ", 0) == 0) ++c.writes;
    }
    return c;
}
void image_put(const Bytes& card) {
    put_file("card.mcr", card);
    std::remove((work + "/trace").c_str());
}
Bytes image_card() { return get_file("card.mcr"); }

void measure(const Link& link, const Scenario& s) {
    link.put_card(s.before);
    const double seconds = run(link.binary, link.env, s.args);
    const Counts c = link.count();
    const unsigned changed = differing(s.before, link.card());
    const unsigned floor_reads = s.floor_reads + changed;  // each written frame read back
    const double floor = (floor_reads * link.read_ms + changed * link.write_ms) * scale / 1000;
    std::printf("%-12s %-34s reads %5u (floor %5u)  writes %5u (floor %5u)  %7.2f s, floor %7.2f s, ratio %.3f\n",
                link.name, s.what, c.reads, floor_reads, c.writes, changed, seconds, floor, seconds / floor);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) scale = std::atof(argv[1]);
    char dir[] = "/tmp/qor-verb-cost-XXXXXX";
    if (mkdtemp(dir) == nullptr) return 1;
    work = dir;
    int master = -1;
    int slave = -1;
    char path[256];
    if (openpty(&master, &slave, path, nullptr, nullptr) != 0) return 1;
    port = path;
    std::thread(respond, master).detach();

    const Card full = full_card();
    // One 1-block save changed; another card altogether; block 15 free.
    Card one_changed = full;
    for (std::size_t i = 1; i < BLOCK_BYTES; i += 97) one_changed.image[7 * BLOCK_BYTES + i] ^= 0x5A;
    Card other = full;
    for (std::size_t i = FRAME_BYTES * 16; i < CARD_BYTES; ++i) other.image[i] = static_cast<std::uint8_t>(i * 31 + 5);
    std::vector<std::string> broken;
    const std::vector<Save> saves = card_saves(full, &broken);
    Card with_room = formatted_card();
    for (std::size_t i = 0; i + 1 < saves.size(); ++i) card_add_save(&with_room, saves[i]);
    Bytes mcs;
    FORMAT_MCS.write_save(saves.back(), &mcs);
    put_file("one.mcr", one_changed.image);
    put_file("other.mcr", other.image);
    put_file("save.mcs", mcs);

    const std::vector<Scenario> scenarios = {
        {"backup", full.image, {"backup", "back.mcr"}, FRAMES},
        {"restore, one 1-block save differs", full.image, {"restore", "one.mcr"}, FRAMES},
        {"restore of another card", full.image, {"restore", "other.mcr"}, FRAMES},
        // Both write block 15, above the half: the capacity check's one
        // frame too (the partner of a directory frame the verb read).
        {"import of a 1-block save", with_room.image, {"import", "save.mcs"}, 15 + FRAMES_PER_BLOCK + 1},
        // By its block: its one directory frame, and its block's frames.
        {"delete of a 1-block save", full.image, {"delete", "15"}, 1 + FRAMES_PER_BLOCK + 1},
        {"list", full.image, {"list"}, 15 + 15},
    };
    std::vector<Link> links = {
        {"memcarduino",
         QOR_BINARY,
         {"QOR_LINK=memcarduino:" + port},
         READ_MS,
         WRITE_MS,
         reader_counts,
         reader_put,
         reader_card},
    };
#ifdef QOR_PS3_FAKE_BINARY
    links.push_back(
        {"ps3 (fake)",
         QOR_PS3_FAKE_BINARY,
         {"QOR_LINK=ps3", "QOR_CARD=" + work + "/card.mcr", "QOR_SIM_TRACE=" + work + "/trace",
          "QOR_FAKE_USB=pace_ms=" + std::to_string(static_cast<int>(PS3_MS * scale + 0.5)) + ",latency_us=0"},
         PS3_MS,
         PS3_MS,
         trace_counts,
         image_put,
         image_card});
#endif
    for (const Link& link : links) {
        for (const Scenario& s : scenarios) measure(link, s);
    }
    std::system(("rm -rf " + work).c_str());
    return 0;
}
