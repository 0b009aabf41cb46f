// The web page's server in process, through an HTTP client: the listing is
// list --json's, a download is export's bytes, an import is import's card,
// and every refusal (no token, a foreign Host or Origin, an upload too
// large, a broken save, a busy card) changes nothing. Then the program
// itself: its first line, and SIGTERM.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/support/card_run.h"
#include "tests/support/slow_clients.h"
#include "web/guard.h"
#include "web/serve.h"

namespace {

using nlohmann::json;

class ServeTest : public CardRunTest {
protected:
    void SetUp() override {
        CardRunTest::SetUp();
        put_card(sample_card());
        setenv("QOR_CARD", program.path("card.mcr").c_str(), 1);
        setenv("QOR_LIBRARY", (program.dir + ".library").c_str(), 1);
        // Program::run clears this for its children, but the server here sees the test process's
        // own environment.
        unsetenv("QOR_LINK");
    }
    void TearDown() override {
        // Null where a test never called start, or where web_start failed.
        if (server != nullptr) web_stop(server);
    }

    // Starts the server with the verbs' options `passed`, and waits for its
    // first reading of the card (which must read it, where `must_read`).
    void start(std::vector<std::string> passed = {}, bool must_read = true) {
        WebSetup setup;
        setup.program = QOR_BINARY;
        setup.options.passed = std::move(passed);
        std::string error;
        server = web_start(setup, &address, &error);
        ASSERT_NE(server, nullptr) << error;
        token = address.substr(address.find("token=") + 6);
        const std::string base = address.substr(0, address.find("/?"));
        client = std::make_unique<httplib::Client>(base);
        client->set_read_timeout(30, 0);
        for (int i = 0; i < 500 && !card()["read"].get<bool>() && card()["failed"].get<std::string>().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (must_read) {
            ASSERT_TRUE(card()["read"].get<bool>()) << card().dump();
        }
    }
    int port() const { return std::stoi(address.substr(address.rfind(':') + 1)); }
    httplib::Result post(const std::string& path) { return client->Post(path, with_token(), "", "text/plain"); }
    httplib::Headers with_token() const { return {{"X-QOR-Token", token}}; }
    json card() { return json::parse(client->Get("/api/card", with_token())->body); }
    httplib::Result upload(const std::string& path, const std::vector<std::pair<std::string, Bytes>>& files,
                           const httplib::Headers& headers) {
        httplib::MultipartFormDataItems items;
        for (const auto& [name, bytes] : files)
            items.push_back({"file", std::string(bytes.begin(), bytes.end()), name, "application/octet-stream"});
        return client->Post(path, headers, items);
    }
    RunResult verb(const std::vector<std::string>& args) {
        Program p = program;
        p.binary = QOR_BINARY;
        p.args = args;
        return p.run("");
    }

    WebServer* server = nullptr;
    std::string address;
    std::string token;
    std::unique_ptr<httplib::Client> client;
};

TEST_F(ServeTest, TheListingIsListJsonsAndADownloadIsExportsBytes) {
    start();
    EXPECT_EQ(address.rfind("http://127.0.0.1:", 0), 0U) << address;
    // The token is written with two characters to a byte.
    EXPECT_EQ(token.size(), 2 * WEB_TOKEN_BYTES);
    const RunResult listed = verb({"list", "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    json saves = card()["saves"];
    // Walks the verb's output one line at a time beside the page's saves, so both the order and
    // the fields must agree.
    std::size_t at = 0;
    for (json& save : saves) {
        const std::size_t end = listed.out.find('\n', at);
        EXPECT_TRUE(save.contains("icon"));
        // The page adds an icon that the verb does not print; it must be there, but is taken out
        // before the comparison.
        save.erase("icon");
        EXPECT_EQ(save, json::parse(listed.out.substr(at, end - at)));
        at = end + 1;
    }
    EXPECT_EQ(saves.size(), 3U);
    // Having consumed the whole output shows that the verb lists no further save.
    EXPECT_EQ(at, listed.out.size()) << "a save the page leaves out";

    for (const std::string format : {"mcs", "psx", "dat", "save"}) {
        // The verb is given a file name where the page is given a format: "b.mcs" by its
        // extension, and the raw form by the save's own name.
        const std::string file = format == "save" ? "BISLPS-00002B" : "b." + format;
        ASSERT_EQ(verb({"export", "3", file}).status, 0);
        const auto got = client->Get("/api/export/3/any-name?format=" + format, with_token());
        ASSERT_EQ(got->status, 200) << format << ": " << got->body;
        EXPECT_EQ(Bytes(got->body.begin(), got->body.end()), read_file(program.path(file))) << format;
        EXPECT_NE(got->get_header_value("Content-Disposition").find("BISLPS-00002B"), std::string::npos);
    }
    const auto whole = client->Get("/api/card.mcr", with_token());
    ASSERT_EQ(whole->status, 200);
    EXPECT_EQ(Bytes(whole->body.begin(), whole->body.end()), sample_card().bytes);
}

TEST_F(ServeTest, AnImportIsImportsCardAndUndoPutsItBack) {
    const Bytes two = mcs_save(2, "BESLES-00001XX", "T");
    Bytes raw(mcs_save(1, "BESLES-00002YY", "R"));
    raw.erase(raw.begin(), raw.begin() + T_FRAME);  // a raw save, named by its file
    write_file(program.path("x.mcs"), two);
    write_file(program.path("BESLES-00002YY"), raw);
    ASSERT_EQ(verb({"import", "--yes", "x.mcs", "BESLES-00002YY"}).status, 0);
    // The verb's result is the expected card. The sample card is then put back, so that the page's
    // import starts from the same bytes.
    const Bytes by_verb = card_bytes();
    put_card(sample_card());
    start();
    const auto r = upload("/api/import", {{"x.mcs", two}, {"BESLES-00002YY", raw}}, with_token());
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(card_bytes(), by_verb);
    // The sample card's three saves and the two imported ones.
    EXPECT_EQ(card()["saves"].size(), 5U) << "the view is read again after a write";

    ASSERT_EQ(client->Post("/api/undo", with_token(), "", "text/plain")->status, 200);
    // Undo must restore the card to the byte, not just drop the two saves from the listing.
    EXPECT_EQ(card_bytes(), sample_card().bytes);
    const auto deleted = client->Post("/api/delete/9", with_token(), "", "text/plain");
    ASSERT_EQ(deleted->status, 200) << deleted->body;
    // The undo left three saves, and the delete takes one.
    EXPECT_EQ(card()["saves"].size(), 2U);
    const auto history = json::parse(client->Get("/api/history", with_token())->body);
    EXPECT_GE(history["entries"].size(), 2U) << history.dump();
}

TEST_F(ServeTest, ARefusedRequestChangesNothing) {
    start();
    const Bytes good = mcs_save(1, "BESLES-00001XX", "T");
    Bytes broken = good;
    broken[T_FRAME + 8] ^= 0x01;  // a link byte of the save's first frame: its chain no longer ends
    broken[8] = 0x05;
    struct Case {
        const char* what;
        httplib::Headers headers;
        std::vector<std::pair<std::string, Bytes>> files;
        int status;
    };
    const std::vector<Case> cases = {
        {"no token", {}, {{"x.mcs", good}}, 403},
        {"another token", {{"X-QOR-Token", std::string(32, '0')}}, {{"x.mcs", good}}, 403},
        {"a foreign Host", {{"X-QOR-Token", token}, {"Host", "attacker.example:80"}}, {{"x.mcs", good}}, 421},
        {"a foreign Origin", {{"X-QOR-Token", token}, {"Origin", "http://attacker.example"}}, {{"x.mcs", good}}, 403},
        {"an upload too large", {{"X-QOR-Token", token}}, {{"x.mcs", Bytes(WEB_MOST_UPLOAD_BYTES + 1, 0)}}, 413},
        {"a broken save", {{"X-QOR-Token", token}}, {{"x.mcs", broken}}, 422},
        {"no save file", {{"X-QOR-Token", token}}, {{"x.txt", Bytes{'h', 'i'}}}, 422},
        {"too many files",
         {{"X-QOR-Token", token}},
         std::vector<std::pair<std::string, Bytes>>(16, {"x.mcs", good}),
         400},
    };
    const Bytes before = card_bytes();
    for (const Case& c : cases) {
        const auto r = upload("/api/import", c.files, c.headers);
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
        EXPECT_EQ(card_bytes(), before) << c.what;
    }
    for (const char* path : {"/api/delete/1", "/api/undo", "/api/backup"}) {
        EXPECT_EQ(client->Post(path, "", "text/plain")->status, 403) << path;
    }
    EXPECT_EQ(client->Get("/api/card")->status, 403);
    EXPECT_EQ(client->Post("/api/delete/16", with_token(), "", "text/plain")->status, 400);
    EXPECT_EQ(client->Post("/api/delete/0", with_token(), "", "text/plain")->status, 400);
    EXPECT_EQ(card_bytes(), before);
    EXPECT_FALSE(file_exists(program.dir + ".library")) << "nothing journaled";
}

TEST_F(ServeTest, ABusyCardRefusesAnotherOperationAndShowsItsProgress) {
    start({"--flame", "2"});  // a backup of 1,024 frames takes seconds
    std::thread backup([&] {
        httplib::Client other(address.substr(0, address.find("/?")));
        other.set_read_timeout(60, 0);
        EXPECT_EQ(other.Get("/api/card.mcr", with_token())->status, 200);
    });
    std::vector<unsigned> seen;
    json p;
    for (int i = 0; i < 3000 && seen.size() < 3; ++i) {
        p = json::parse(client->Get("/api/progress", with_token())->body);
        const unsigned done = p["done"].get<unsigned>();
        if (p["busy"].get<bool>() && done > 0 && (seen.empty() || seen.back() != done)) seen.push_back(done);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const Bytes before = card_bytes();
    const auto refused = client->Post("/api/delete/1", with_token(), "", "text/plain");
    backup.join();
    ASSERT_EQ(seen.size(), 3U) << "the progress did not move: " << p.dump();
    EXPECT_EQ(p["total"], 1024);
    EXPECT_EQ(refused->status, 409) << refused->body;
    EXPECT_NE(refused->body.find("the card is busy: backup of the card"), std::string::npos) << refused->body;
    EXPECT_EQ(card_bytes(), before);
}

TEST_F(ServeTest, AfterACutOffWriteThePageOffersResumeAndWritesNothingElse) {
    Program cut = program;
    cut.binary = QOR_BINARY;
    cut.args = {"delete", "--yes", "3"};
    kill_as_write_is_stored(&cut, 1);
    ASSERT_EQ(cut.run("").status, 128 + SIGKILL);
    start();
    json view = card();
    EXPECT_TRUE(view["cut_off"].get<bool>()) << view.dump();
    const auto refused = client->Post("/api/delete/1", with_token(), "", "text/plain");
    EXPECT_EQ(refused->status, 422) << refused->body;
    EXPECT_NE(refused->body.find("refused until the cut-off write is resumed or undone"), std::string::npos);
    const auto resumed = client->Post("/api/resume", with_token(), "", "text/plain");
    ASSERT_EQ(resumed->status, 200) << resumed->body;
    view = card();
    EXPECT_FALSE(view["cut_off"].get<bool>()) << view.dump();
    EXPECT_EQ(view["saves"].size(), 2U) << "the delete finished";
}

TEST_F(ServeTest, AWriteActsOnlyOnTheCardThePageShowed) {
    start();
    const std::string drawn = card()["directory"].get<std::string>();
    ASSERT_EQ(drawn.size(), 16U);
    ASSERT_EQ(verb({"delete", "--yes", "--quiet", "1"}).status, 0) << "a write from a terminal";
    const Bytes before = card_bytes();
    for (const std::string& digest : {drawn, std::string("zz")}) {
        const auto refused = post("/api/delete/3?if_directory=" + digest);
        EXPECT_EQ(refused->status, 422) << refused->body;
        EXPECT_EQ(card_bytes(), before) << digest;
        if (digest == drawn) {
            EXPECT_NE(json::parse(refused->body)["message"].get<std::string>().find(
                          "the card changed since the page read it; read it again"),
                      std::string::npos)
                << refused->body;
        }
    }
    const json now = card();  // read again after the refusal
    EXPECT_NE(now["directory"], drawn);
    EXPECT_EQ(post("/api/delete/3?if_directory=" + now["directory"].get<std::string>())->status, 200);
    EXPECT_EQ(card()["saves"].size(), 1U);
}

TEST_F(ServeTest, TheViewShowsEveryBlockAndImportsFreeCount) {
    CardImage broken = sample_card();
    broken.set_entry(12, 0x52, 0xFF, 0xFF, "");               // the save at block 3 no longer ends
    broken.set_entry(14, 0x52, 0xFF, 0xFF, "");               // in use by no save
    broken.set_entry(15, 0xA1, 0xFF, 0xFF, "BISLPS-00004D");  // a save the console deleted
    put_card(broken);
    start();
    const json view = card();
    std::map<std::string, unsigned> states;
    for (const json& b : view["blocks"]) ++states[b["state"].get<std::string>()];
    const std::map<std::string, unsigned> want = {{"free", 7}, {"part", 3}, {"orphan", 1}, {"deleted", 1}};
    EXPECT_EQ(states, want) << view["blocks"].dump();
    // As many blocks free for a save as import finds.
    std::vector<std::string> args{"import", "--yes", "--quiet"};
    for (unsigned i = 1; i <= 10; ++i) {
        args.push_back("s" + std::to_string(i) + ".mcs");
        write_file(program.path(args.back()), mcs_save(1, "BESLES-0000" + std::to_string(i % 10) + "S", "T"));
    }
    const RunResult refused = verb(args);
    EXPECT_EQ(refused.status, 16);
    EXPECT_NE(refused.err.find("the card has 8 free)"), std::string::npos) << refused.err;
    EXPECT_EQ(states["free"] + states["deleted"], 8U);
}

TEST_F(ServeTest, NoCardIsSaidWithItsLinkAndNothingElse) {
    setenv("QOR_SIM_FAULTS", "nocard", 1);
    start({}, false);
    unsetenv("QOR_SIM_FAULTS");
    const json view = card();
    EXPECT_FALSE(view["read"].get<bool>());
    EXPECT_TRUE(view["no_card"].get<bool>()) << view.dump();
    EXPECT_EQ(view["link"], "sim");
    EXPECT_NE(view["failed"].get<std::string>().find("no card in the reader"), std::string::npos) << view.dump();
    EXPECT_TRUE(view["saves"].empty());
    EXPECT_TRUE(view["blocks"].empty());
    EXPECT_EQ(view["directory"], "");
}

TEST_F(ServeTest, TheLibrarysBackupsDownloadAndRestoreAndTheStepsUndoAndRedo) {
    const RunResult backed = verb({"backup", "--label", "before"});
    ASSERT_EQ(backed.status, 0) << backed.err;
    const std::string path = backed.out.substr(0, backed.out.find('\n'));
    const std::string file = path.substr(path.rfind('/') + 1);
    ASSERT_EQ(verb({"delete", "--yes", "--quiet", "1"}).status, 0);
    const Bytes deleted = card_bytes();
    start();
    const json history = json::parse(client->Get("/api/history", with_token())->body);
    ASSERT_TRUE(std::any_of(history["entries"].begin(), history["entries"].end(), [&](const json& e) {
        return e["file"] == file && e["label"] == "before";
    })) << history.dump();
    const auto got = client->Get("/api/library/" + file, with_token());
    ASSERT_EQ(got->status, 200);
    EXPECT_EQ(Bytes(got->body.begin(), got->body.end()), read_file(path));
    for (const std::string& bad : {std::string("..%2F..%2Fetc%2Fpasswd"), std::string("card-1.mcr"), file + ".label"})
        EXPECT_EQ(client->Get("/api/library/" + bad, with_token())->status, 404) << bad;
    const auto restored = post("/api/library/" + file + "?if_directory=" + card()["directory"].get<std::string>());
    ASSERT_EQ(restored->status, 200) << restored->body;
    EXPECT_EQ(card_bytes(), read_file(path));
    const json moves = card()["history"];
    ASSERT_TRUE(moves.contains("undo")) << moves.dump();
    EXPECT_EQ(moves["undo"]["step"].get<std::string>().rfind("the restore of ", 0), 0U) << moves.dump();
    EXPECT_EQ(moves["undo"]["changes"][0]["change"], "added") << moves.dump();
    ASSERT_EQ(post("/api/undo")->status, 200);
    EXPECT_EQ(card_bytes(), deleted);
    EXPECT_TRUE(card()["history"].contains("redo"));
    ASSERT_EQ(post("/api/redo")->status, 200);
    EXPECT_EQ(card_bytes(), read_file(path));
}

TEST_F(ServeTest, AnUploadIsNamedByTheUsersFileNotTheServersFolder) {
    start();
    const auto r = upload("/api/import", {{"my notes.txt", Bytes{'h', 'i'}}}, with_token());
    EXPECT_EQ(r->status, 422);
    const std::string said = json::parse(r->body)["message"].get<std::string>();
    EXPECT_EQ(said.rfind("qor: my notes.txt: ", 0), 0U) << said;
    EXPECT_EQ(r->body.find("qor-serve-"), std::string::npos) << r->body;
}

// 200 clients that send their requests a byte at a time, slower than any
// browser but within the pause a request may take between bytes.
TEST_F(ServeTest, SlowClientsLeaveThePageAnswering) {
    start();
    const SlowClients slow(port(), 200);
    ASSERT_EQ(slow.started(), 200);
    httplib::Client page(address.substr(0, address.find("/?")));
    page.set_read_timeout(5, 0);
    page.set_connection_timeout(5, 0);
    unsigned answered = 0;
    for (int i = 0; i < 10; ++i) {
        const auto r = page.Get("/api/card", with_token());
        answered += r && r->status == 200 ? 1U : 0U;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_EQ(answered, 10U);
}

TEST_F(ServeTest, ASecondServerOnThePortIsRefusedNamingIt) {
    start();
    Program p = program;
    p.binary = QOR_BINARY;
    p.args = {"serve", "--port", std::to_string(port())};
    const RunResult second = p.run("");
    EXPECT_EQ(second.status, 64) << second.err;
    EXPECT_NE(second.err.find(":" + std::to_string(port())), std::string::npos) << second.err;
    EXPECT_EQ(client->Get("/api/card", with_token())->status, 200) << "the first goes on";
}

TEST(WebGuard, HostsBlocksAndNames) {
    const std::vector<std::pair<std::string, bool>> hosts = {
        {"127.0.0.1:8650", true},
        {"localhost:8650", true},
        {"[::1]:8650", true},
        {"192.168.1.20:8650", true},
        {"127.0.0.1:8651", false},
        {"evil.example:8650", false},
        {"127.0.0.1.evil.example:8650", false},
        {"localhost", false},
        {"", false},
        {"[evil]:8650", false},
        {"300.1.1.1:8650", false},
        {"127.0.0.1:08650", false},
    };
    for (const auto& [host, allowed] : hosts) EXPECT_EQ(web_host_allowed(host, 8650), allowed) << host;
    EXPECT_TRUE(web_origin_allowed("", "127.0.0.1:1"));
    EXPECT_TRUE(web_origin_allowed("http://127.0.0.1:1", "127.0.0.1:1"));
    EXPECT_FALSE(web_origin_allowed("null", "127.0.0.1:1"));
    for (const auto& [text, block] : std::vector<std::pair<std::string, unsigned>>{
             {"1", 1}, {"15", 15}, {"0", 0}, {"16", 0}, {"01", 1}, {"001", 0}, {"-1", 0}, {"1a", 0}, {"", 0}})
        EXPECT_EQ(web_block(text), block) << text;
    EXPECT_EQ(web_upload_name("BESLES-01234GAME"), "BESLES-01234GAME");
    EXPECT_EQ(web_upload_name("BESLES-01234/../x"), "");
    EXPECT_EQ(web_upload_name("../BESLES-01234"), "");
    EXPECT_EQ(web_download_name("BESLES-01234\"x;y"), "BESLES-01234_x_y");
    EXPECT_TRUE(web_token_matches("abc", "abc"));
    EXPECT_FALSE(web_token_matches("abd", "abc"));
    EXPECT_FALSE(web_token_matches("abcd", "abc")) << "one character more";
    EXPECT_FALSE(web_token_matches("xbc", "abc")) << "differing before the last";
    EXPECT_FALSE(web_token_matches("ab", "abc"));
    EXPECT_FALSE(web_token_matches("", ""));
}

unsigned free_port() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    // The zeroed address asks for port 0, which lets the system choose a free one; getsockname
    // then tells which. A result of 0 means that bind failed.
    if (bind(s, reinterpret_cast<sockaddr*>(&a), n) != 0) return 0;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

TEST_F(ServeTest, TheProgramPrintsItsAddressFirstAndEndsOnSigterm) {
    const unsigned port = free_port();
    Program p = program;
    p.binary = QOR_BINARY;
    p.args = {"serve", "--port", std::to_string(port)};
    // The first byte of output belongs to the address line, so `meanwhile` does not start before
    // the program has begun to print.
    p.after_bytes = 1;
    int refused = 0;
    p.meanwhile = [&] {
        httplib::Client c("127.0.0.1", static_cast<int>(port));
        for (int i = 0; i < 100; ++i) {
            const auto r = c.Get("/api/card");
            // A failed connection gives an empty result and is tried again, for 100 pauses of 20
            // ms, about two seconds. Any HTTP answer ends the loop, and a status of 0 later means
            // none came.
            if (r) {
                refused = r->status;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    p.signal_number = SIGTERM;
    const RunResult r = p.run("");
    // Status 0 with `killed` false means that the program caught SIGTERM and left by itself; an
    // uncaught one would give 143.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(r.killed);
    const std::string first = r.out.substr(0, r.out.find('\n'));
    EXPECT_EQ(first.rfind("http://127.0.0.1:" + std::to_string(port) + "/?token=", 0), 0U) << first;
    // Taking off the six characters of "token=" leaves the token's length, and shows that nothing
    // follows it on the line.
    EXPECT_EQ(first.size() - first.find("token=") - 6, 2 * WEB_TOKEN_BYTES);
    EXPECT_EQ(refused, 403) << "a request without the token";
    EXPECT_NE(r.err.find("the card is released"), std::string::npos) << r.err;

    p.args = {"serve", "--port", std::to_string(port), "--listen", "0.0.0.0"};
    // The same Program is used again, so after_bytes and SIGTERM still apply; the pause lets the
    // server run a moment before the signal.
    p.meanwhile = [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); };
    const RunResult wide = p.run("");
    EXPECT_EQ(wide.status, 0) << wide.err;
    EXPECT_NE(wide.err.find("beyond this machine"), std::string::npos) << wide.err;
}

}  // namespace
