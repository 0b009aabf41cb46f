// Timing harness for the web page: a full card (fifteen saves, each with
// three icon frames) read once by the server, then the page (its HTML,
// style and script) and the card's listing served over loopback (best and
// mean of 200), a save's icon (mean of 1,000), and the listing again while
// 200 clients hold connections open sending a byte a second (the slowest
// of 50). The goals: the page and listing under 50 ms, an icon under 1 ms,
// the listing under 100 ms beside the slow clients. Exits 1 where one is
// missed.
// Run: BUILD/bench/qor_web_bench
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/full_card.h"
#include "card/layout.h"
#include "saves/formats.h"
#include "saves/games.h"
#include "tests/support/slow_clients.h"
#include "web/serve.h"

#ifndef QOR_BINARY
#error "QOR_BINARY must name the built program"
#endif

namespace {

constexpr int ROUNDS = 200;
constexpr int ICONS = 1000;
constexpr double PAGE_GOAL_MS = 50.0;
constexpr double ICON_GOAL_MS = 1.0;
constexpr int SLOW_CLIENTS = 200;
constexpr int BESIDE_SLOW = 50;
constexpr double BESIDE_SLOW_GOAL_MS = 100.0;

// The slowest of BESIDE_SLOW listings while SLOW_CLIENTS connections send
// their requests a byte a second.
double beside_slow_clients(httplib::Client& client, const httplib::Headers& headers, int port) {
    const SlowClients slow(port, SLOW_CLIENTS);
    double slowest = 0;
    for (int i = 0; i < BESIDE_SLOW; ++i) {
        const Clock::time_point start = Clock::now();
        const auto r = client.Get("/api/card", headers);
        slowest = std::max(slowest, r && r->status == 200 ? since(start) : 1e9);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return slowest;
}

}  // namespace

int main() {
    char pattern[] = "/tmp/qor-web-bench-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const Card card = full_card();
    std::ofstream(dir + "/card.mcr", std::ios::binary)
        .write(reinterpret_cast<const char*>(card.image.data()), static_cast<std::streamsize>(card.image.size()));
    setenv("QOR_CARD", (dir + "/card.mcr").c_str(), 1);
    setenv("QOR_LIBRARY", (dir + "/library").c_str(), 1);
    unsetenv("QOR_LINK");
    WebSetup setup;
    setup.program = QOR_BINARY;
    std::string address;
    std::string error;
    const Clock::time_point started = Clock::now();
    WebServer* server = web_start(setup, &address, &error);
    if (server == nullptr) {
        std::fprintf(stderr, "qor_web_bench: %s\n", error.c_str());
        return 1;
    }
    const std::string token = address.substr(address.find("token=") + 6);
    httplib::Client client(address.substr(0, address.find("/?")));
    const httplib::Headers headers{{"X-QOR-Token", token}};
    while (client.Get("/api/card", headers)->body.find("\"read\":true") == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double reading = since(started);

    double best = 1e9;
    double total = 0;
    std::size_t bytes = 0;
    for (int i = 0; i < ROUNDS; ++i) {
        const Clock::time_point start = Clock::now();
        bytes = 0;
        for (const char* path : {"/", "/qor.css", "/qor.js", "/api/card"})
            bytes += client.Get(path, headers)->body.size();
        const double ms = since(start);
        best = std::min(best, ms);
        total += ms;
    }
    const double page = total / ROUNDS;
    const Clock::time_point icons = Clock::now();
    std::size_t icon_bytes = 0;
    for (int i = 0; i < ICONS; ++i) {
        icon_bytes = client.Get("/api/icon/" + std::to_string(1 + i % 15) + ".gif", headers)->body.size();
    }
    const double icon = since(icons) / ICONS;
    const int port = std::stoi(address.substr(address.rfind(':') + 1));
    const double slow = beside_slow_clients(client, headers, port);
    web_stop(server);
    std::filesystem::remove_all(dir);
    std::printf("card of 15 saves read by list --json --icons and viewed: %.1f ms\n", reading);
    std::printf("page, style, script and listing (%zu bytes): best %.2f ms, mean %.2f ms (goal %.0f ms)\n", bytes, best,
                page, PAGE_GOAL_MS);
    std::printf("one icon as GIF (%zu bytes): mean %.3f ms (goal %.0f ms)\n", icon_bytes, icon, ICON_GOAL_MS);
    std::printf("the listing beside %d slow clients: slowest of %d %.2f ms (goal %.0f ms)\n", SLOW_CLIENTS, BESIDE_SLOW,
                slow, BESIDE_SLOW_GOAL_MS);
    return page < PAGE_GOAL_MS && icon < ICON_GOAL_MS && slow < BESIDE_SLOW_GOAL_MS ? 0 : 1;
}
