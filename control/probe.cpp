// qor probe: what the card is and whether it is safe to write, from what
// the link can observe, each check with its result or "not possible
// through this adaptor", and one verdict a user can act on.
//   capacity  the capacity check (control/capacity.h);
//   make      the Get ID command (Sony cards answer it, third-party ones do
//             not), the answer to sector 0x400 (a Sony card refuses it, a
//             third-party one reads sector 0), the FLAG byte's bit 5 (set
//             by some third-party cards);
//   writes    a frame written and read back (the capacity check's own, or
//             the upper frame the check reads, written again as it is);
//   health    with --health: the whole card read twice, frames that read
//             differently, attempts that failed, the slowest frame.
// Get ID and FLAG need an adaptor that passes the card's own bytes (the
// bit link, the PS3 adaptor); the sector above 0x3FF reaches the card
// through the Arduino reader and PS1CardLink too; the DexDrive checks
// sector numbers itself.
#include "control/probe.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/shared.h"
#include "card/layout.h"
#include "control/capacity.h"
#include "control/verb_tools.h"
#include "host/terminal.h"
#include "link/backend.h"
#include "link/frame.h"
#include "link/session.h"
#include "saves/json.h"

namespace {

constexpr const char* NOT_POSSIBLE = "not possible through this adaptor";
constexpr std::uint8_t CARD_GET_ID = 0x53;
constexpr std::uint8_t OFFICIAL_ID[] = {0x5A, 0x5D, 0x5C, 0x5D, 0x04, 0x00, 0x00, 0x80};
constexpr std::size_t GET_ID_BYTES = 2 + sizeof OFFICIAL_ID;
constexpr std::uint8_t FLAG_THIRD_PARTY = 0x20;
constexpr FrameAddress BEYOND_THE_CARD = 0x400;  // sector 0x400: a genuine card refuses it
constexpr double MS_A_SECOND = 1000.0;

struct Check {
    std::string name;
    std::string result;
    bool possible = true;
};

// What the checks found, for the verdict.
struct Found {
    bool half = false;
    int genuine = -1;  // 1 a Sony card's answers, 0 a third party's, -1 not told
    bool health_read = false;
    unsigned unsteady = 0;  // frames that read differently
    unsigned failed = 0;    // attempts that failed
};

const Backend& link_backend() { return *link_session().backend; }

void get_id(std::vector<Check>* checks, Found* found) {
    const Backend& b = link_backend();
    if (b.command == nullptr) {
        checks->push_back({"Get ID", NOT_POSSIBLE, false});
        checks->push_back({"FLAG", NOT_POSSIBLE, false});
        return;
    }
    std::uint8_t out[GET_ID_BYTES] = {MC_ACCESS, CARD_GET_ID};
    std::uint8_t in[GET_ID_BYTES] = {};
    if (!b.command(b.state, out, in, sizeof out)) {
        checks->push_back({"Get ID", "no answer from the adaptor", true});
        return;
    }
    const bool official = std::memcmp(in + 2, OFFICIAL_ID, sizeof OFFICIAL_ID) == 0;
    checks->push_back(
        {"Get ID", official ? "answered as a Sony card answers it" : "no answer (third-party cards give none)"});
    char flag[64];
    std::snprintf(flag, sizeof flag, "0x%02X (bit 5 %s)", in[1],
                  (in[1] & FLAG_THIRD_PARTY) != 0 ? "set, as some third-party cards set it" : "clear");
    checks->push_back({"FLAG", flag});
    found->genuine = official && (in[1] & FLAG_THIRD_PARTY) == 0 ? 1 : 0;
}

void beyond_the_card(std::vector<Check>* checks, Found* found) {
    const Backend& b = link_backend();
    if (std::strcmp(b.name, "dexdrive") == 0) {
        checks->push_back({"sector 0x400", NOT_POSSIBLE, false});
        return;
    }
    std::uint8_t frame0[FRAME_BYTES];
    if (!link_known_frame(0, frame0)) {
        read_frame(0);
        std::memcpy(frame0, frame_buffer, FRAME_BYTES);
    }
    std::uint8_t answer[FRAME_BYTES];
    const Attempt a = backend_read(b, BEYOND_THE_CARD, answer);
    backend_pause(b, link_timing.frame_delay_ms);
    // A third-party card reads sector 0x400 AND 0x3FF: frame 0 (its checksum
    // may be over the sector it confirmed, not the one asked for).
    const bool masked = std::memcmp(answer, frame0, FRAME_BYTES) == 0 && a.result != ATTEMPT_NO_ANSWER;
    checks->push_back({"sector 0x400", masked ? "read as sector 0 (third-party cards mask sector numbers)"
                                              : "refused, as Sony cards refuse it"});
    if (masked) found->genuine = 0;
    if (!masked && found->genuine < 0) found->genuine = 1;
}

// The whole card read twice, each frame's attempts counted and timed.
// A free frame of the upper half written back as it is: a card that
// refuses writes says so.
void write_back(const Options& o, std::vector<Check>* checks) {
    const Backend& b = link_backend();
    const FrameAddress frame = block_frame_address(LAST_DATA_BLOCK, FRAMES_PER_BLOCK - 1);
    read_frame(frame);
    std::uint8_t data[FRAME_BYTES];
    std::memcpy(data, frame_buffer, FRAME_BYTES);
    unsigned tries = 0;
    bool written = false;
    while (!written && (o.tries == 0 || tries < o.tries)) {
        written = backend_write(b, frame, data).result == ATTEMPT_GOOD;
        ++tries;
        backend_pause(b, link_timing.frame_delay_ms);
    }
    checks->push_back({"writes", written ? "frame " + std::to_string(frame) + " written back as it is"
                                         : "refused: frame " + std::to_string(frame) + " not written in " +
                                               std::to_string(tries) + " attempts"});
}

void health(const Options& o, std::vector<Check>* checks, Found* found) {
    found->health_read = true;
    write_back(o, checks);
    const Backend& b = link_backend();
    std::vector<std::uint8_t> first(CARD_BYTES);
    double slowest = 0;
    FrameAddress slowest_frame = 0;
    std::string failing;
    progress_begin(2 * CARD_FRAMES, progress_shown(o), "reading the card twice");
    for (unsigned pass = 0; pass < 2; ++pass) {
        for (unsigned a = 0; a < CARD_FRAMES; ++a) {
            const auto start = std::chrono::steady_clock::now();
            unsigned tries = 0;
            std::uint8_t data[FRAME_BYTES];
            while (backend_read(b, static_cast<FrameAddress>(a), data).result != ATTEMPT_GOOD) {
                ++found->failed;
                if (++tries == o.tries && o.tries != 0) break;
            }
            backend_pause(b, link_timing.frame_delay_ms);
            const double ms =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * MS_A_SECOND;
            if (ms > slowest) {
                slowest = ms;
                slowest_frame = static_cast<FrameAddress>(a);
            }
            std::uint8_t* kept = first.data() + a * FRAME_BYTES;
            if (pass == 0) std::memcpy(kept, data, FRAME_BYTES);
            if (pass == 1 && std::memcmp(kept, data, FRAME_BYTES) != 0) {
                if (found->unsteady++ < 8) failing += (failing.empty() ? "" : ", ") + std::to_string(a);
            }
            progress_frame();
        }
    }
    progress_end();
    char slow[96];
    std::snprintf(slow, sizeof slow, "; the slowest frame %u, %.1f ms", slowest_frame, slowest);
    checks->push_back(
        {"health", std::to_string(found->unsteady) + " frames read differently" +
                       (failing.empty() ? "" : " (" + failing + (found->unsteady > 8 ? ", ..." : "") + ")") + ", " +
                       std::to_string(found->failed) + " attempts failed" + slow});
}

std::string verdict(const Found& f) {
    if (f.half) return "a 64 KiB card sold as 128 KiB: do not restore a full card to it; only blocks 1-7 are safe";
    std::string health;
    if (f.health_read) {
        health = f.unsteady != 0
                     ? ", with weak frames (" + std::to_string(f.unsteady) + " read differently): copy its saves off"
                 : f.failed != 0 ? ", readable with retries"
                                 : ", healthy";
    }
    if (f.genuine == 1) return "a genuine card" + health;
    if (f.genuine == 0) return "a third-party card, 128 KiB" + health;
    return "a card of 128 KiB" + health + " (its make cannot be told through this adaptor)";
}

}  // namespace

int verb_probe(const Options& o) {
    std::vector<Check> checks;
    Found found;
    std::string evidence;
    found.half = card_capacity(o, &evidence) == CAPACITY_HALF;
    checks.push_back({"capacity", std::string(found.half ? "64 KiB: " : "128 KiB: ") + evidence});
    get_id(&checks, &found);
    beyond_the_card(&checks, &found);
    checks.push_back({"late acknowledge", "not timed by this qor", false});
    if (o.health) {
        health(o, &checks, &found);
    } else {
        checks.push_back({"health", "not read (qor probe --health reads the whole card twice)", false});
    }
    const std::string said = verdict(found);
    if (o.json) {
        std::string list = "[";
        for (const Check& c : checks) {
            list +=
                (list.size() > 1 ? "," : "") + json_object({json_text("check", c.name), json_text("result", c.result),
                                                            json_flag("possible", c.possible)});
        }
        list += "]";
        std::printf("%s\n",
                    json_object({json_text("verdict", said), json_text("capacity", found.half ? "64 KiB" : "128 KiB"),
                                 json_text("make", found.genuine == 1   ? "genuine"
                                                   : found.genuine == 0 ? "third-party"
                                                                        : "unknown"),
                                 json_raw("checks", list)})
                        .c_str());
        return EXIT_OK;
    }
    for (const Check& c : checks) std::printf("%-17s %s\n", c.name.c_str(), c.result.c_str());
    std::printf("verdict: %s\n", said.c_str());
    return EXIT_OK;
}
