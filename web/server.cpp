// The web page's server: the routes, the checks every request passes, one
// card operation at a time (each a verb of this program), the card's view
// between operations, and the end on a signal.
#include <httplib.h>
#include <pthread.h>
#include <unistd.h>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "base/hex.h"
#include "base/shared.h"
#include "web/card_view.h"
#include "web/guard.h"
#include "web/page.h"
#include "web/serve.h"
#include "web/verbs.h"

namespace {

constexpr int HTTP_OK = 200;
constexpr int HTTP_BAD_REQUEST = 400;
constexpr int HTTP_FORBIDDEN = 403;
constexpr int HTTP_NOT_FOUND = 404;
constexpr int HTTP_CONFLICT = 409;
constexpr int HTTP_TOO_LARGE = 413;
constexpr int HTTP_MISDIRECTED = 421;
constexpr int HTTP_UNPROCESSABLE = 422;
constexpr int HTTP_UNAVAILABLE = 503;
constexpr const char* TOKEN_HEADER = "X-QOR-Token";

}  // namespace

struct WebServer {
    WebSetup setup;
    std::string token;
    std::string temp;  // this server's own folder for uploads and downloads
    int port = 0;
    httplib::Server http;
    std::thread serving;
    std::thread first_reading;
    std::mutex card;  // one card operation at a time
    VerbProgress progress;
    std::mutex view_lock;
    std::mutex files;  // the host's one input and one output, for whichever request thread
    CardView view;
    std::atomic<unsigned> next_folder{0};
};

namespace {

std::string random_token() {
    std::random_device random;
    std::uint8_t bytes[WEB_TOKEN_BYTES];
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random() & 0xFFU);
    return hex_of(bytes, sizeof bytes);
}

std::string json_dump(const nlohmann::json& j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void answer_text(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(text + "\n", "text/plain; charset=utf-8");
}

void answer_json(httplib::Response& res, int status, const nlohmann::json& j) {
    res.status = status;
    res.set_content(json_dump(j), "application/json");
}

// The last line a verb printed on standard error: its refusal, or its word.
std::string last_line(const std::string& text) {
    const std::vector<std::string> lines = text_lines(text);
    return lines.empty() ? "" : lines.back();
}

// A folder of this server's for one operation's files, removed after it.
struct OperationFolder {
    std::string path;
    explicit OperationFolder(WebServer* s) : path(s->temp + "/" + std::to_string(++s->next_folder)) {
        std::filesystem::create_directories(path);
    }
    ~OperationFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    OperationFolder(const OperationFolder&) = delete;
    OperationFolder& operator=(const OperationFolder&) = delete;
};

// Runs the verb with this server's link options, as the operation `doing`.
bool verb(WebServer* s, const std::string& doing, std::vector<std::string> args, VerbResult* result,
          std::string* error) {
    // The link's options after the verb's name, before any "--".
    args.insert(args.begin() + 1, s->setup.options.passed.begin(), s->setup.options.passed.end());
    {
        const std::lock_guard<std::mutex> hold(s->progress.lock);
        s->progress.busy = true;
        s->progress.doing = doing;
        s->progress.done = 0;
        s->progress.total = 0;
    }
    const bool ran = run_verb(s->setup.program, args, &s->progress, result, error);
    const std::lock_guard<std::mutex> hold(s->progress.lock);
    s->progress.busy = false;
    s->progress.doing.clear();
    return ran;
}

// The card read again into the view (under the card's lock).
void read_card(WebServer* s) {
    VerbResult listed;
    std::string error;
    const bool ran = verb(s, "reading the card", {"list", "--json", "--icons"}, &listed, &error);
    const std::lock_guard<std::mutex> hold(s->view_lock);
    ++s->view.generation;
    s->view.notices = text_lines(listed.err);
    const bool refused = ran && listed.status != EXIT_OK;
    if (refused) {
        // The card as it was is no longer known; the refusal is the failure.
        error = last_line(listed.err);
        if (!s->view.notices.empty()) s->view.notices.pop_back();
        s->view.saves.clear();
        s->view.read = false;
    }
    if (!ran || refused || !card_view_from_listing(listed.out, &s->view, &error)) s->view.failed = error;
}

// One card operation: refused with 409 while another runs; `body` answers.
void card_operation(WebServer* s, httplib::Response& res, const std::function<void()>& body) {
    std::unique_lock<std::mutex> hold(s->card, std::try_to_lock);
    if (!hold.owns_lock()) {
        std::string doing;
        unsigned done = 0;
        unsigned total = 0;
        {
            const std::lock_guard<std::mutex> p(s->progress.lock);
            doing = s->progress.doing;
            done = s->progress.done;
            total = s->progress.total;
        }
        const std::string where =
            total == 0 ? "" : " (" + std::to_string(done) + " of " + std::to_string(total) + " frames)";
        answer_json(res, HTTP_CONFLICT,
                    {{"status", -1},
                     {"message", "the card is busy: " + (doing.empty() ? std::string("another operation") : doing) +
                                     where + "; nothing was done, try again when it ends"}});
        return;
    }
    body();
}

// The answer of a verb the page asked for: 200 where it ended well, 422
// with its own words where it refused; the view is read again after a write.
void answer_verb(httplib::Response& res, const VerbResult& r, bool ran, const std::string& error) {
    if (!ran) {
        answer_json(res, HTTP_UNAVAILABLE, {{"status", -1}, {"message", error}});
        return;
    }
    // A refusal or word on standard error; else what it printed (a path).
    const std::string said = last_line(r.err);
    const std::string message = said.empty() ? last_line(r.out) : said;
    answer_json(res, r.status == EXIT_OK ? HTTP_OK : HTTP_UNPROCESSABLE,
                {{"status", r.status}, {"message", message}, {"out", r.out}, {"err", r.err}});
}

void write_verb(WebServer* s, httplib::Response& res, const std::string& doing, const std::vector<std::string>& args) {
    card_operation(s, res, [&] {
        VerbResult r;
        std::string error;
        const bool ran = verb(s, doing, args, &r, &error);
        read_card(s);
        answer_verb(res, r, ran, error);
    });
}

// A file a verb writes (`args`, then the file's path in this server's
// folder), sent as a download under `download`.
void send_verb_file(WebServer* s, httplib::Response& res, const std::string& doing, std::vector<std::string> args,
                    const std::string& file, const std::string& download) {
    card_operation(s, res, [&] {
        const OperationFolder folder(s);
        const std::string path = folder.path + "/" + file;
        args.push_back(path);
        VerbResult r;
        std::string error;
        const bool ran = verb(s, doing, args, &r, &error);
        Bytes bytes;
        const bool read = ran && r.status == EXIT_OK && [&] {
            const std::lock_guard<std::mutex> hold(s->files);
            return read_whole_file(path, &bytes, &error);
        }();
        if (!read) {
            answer_text(res, ran ? HTTP_UNPROCESSABLE : HTTP_UNAVAILABLE,
                        ran && r.status != EXIT_OK ? last_line(r.err) : error);
            return;
        }
        res.set_header("Content-Disposition", "attachment; filename=\"" + download + "\"");
        res.set_content(std::string(bytes.begin(), bytes.end()), "application/octet-stream");
    });
}

// The uploads of a multipart request under field `field`, each kept in a
// folder of its own under a name of the server's (a raw save under its
// save's name, which is its name); false where the request is refused.
bool take_uploads(WebServer* s, const httplib::Request& req, httplib::Response& res, const std::string& folder,
                  std::vector<std::string>* paths, std::size_t most) {
    if (!req.is_multipart_form_data()) {
        answer_json(res, HTTP_BAD_REQUEST, {{"status", -1}, {"message", "the files come as multipart/form-data"}});
        return false;
    }
    const auto range = req.files.equal_range("file");
    std::size_t count = 0;
    for (auto it = range.first; it != range.second; ++it) ++count;
    if (count == 0 || count > most) {
        answer_json(res, HTTP_BAD_REQUEST,
                    {{"status", -1},
                     {"message", "from 1 to " + std::to_string(most) + " files, not " + std::to_string(count)}});
        return false;
    }
    unsigned n = 0;
    for (auto it = range.first; it != range.second; ++it) {
        const httplib::MultipartFormData& part = it->second;
        if (part.content.size() > WEB_MOST_UPLOAD_BYTES) {
            answer_json(
                res, HTTP_TOO_LARGE,
                {{"status", -1},
                 {"message", part.filename + ": larger than any save or card file (" +
                                 std::to_string(WEB_MOST_UPLOAD_BYTES) + " bytes at most); nothing was written"}});
            return false;
        }
        const Bytes bytes(part.content.begin(), part.content.end());
        const std::string kept = web_upload_name(part.filename);
        const bool raw = format_of_content(bytes) == &FORMAT_RAW_SAVE;
        const std::string dir = folder + "/" + std::to_string(++n);
        std::filesystem::create_directories(dir);
        const std::string path = dir + "/" + (raw && !kept.empty() ? kept : std::string("upload"));
        std::string error;
        const std::lock_guard<std::mutex> hold(s->files);
        if (!write_whole_file(path, bytes, false, &error)) {
            answer_json(res, HTTP_UNAVAILABLE, {{"status", -1}, {"message", "the server could not keep the upload"}});
            return false;
        }
        paths->push_back(path);
    }
    return true;
}

std::string query_or_header(const httplib::Request& req, const char* param, const char* header) {
    if (req.has_header(header)) return req.get_header_value(header);
    return req.has_param(param) ? req.get_param_value(param) : "";
}

void routes(WebServer* s) {
    httplib::Server& http = s->http;
    http.set_payload_max_length(WEB_MOST_BODY_BYTES);
    http.set_pre_routing_handler([s](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("X-Frame-Options", "DENY");
        const std::string host = req.get_header_value("Host");
        if (!web_host_allowed(host, static_cast<unsigned>(s->port))) {
            res.set_header("Connection", "close");
            answer_text(res, HTTP_MISDIRECTED, "this server answers only at its own address (127.0.0.1 or localhost)");
            return httplib::Server::HandlerResponse::Handled;
        }
        const bool changes = req.method != "GET" && req.method != "HEAD";
        if (changes && !web_origin_allowed(req.get_header_value("Origin"), host)) {
            res.set_header("Connection", "close");
            answer_text(res, HTTP_FORBIDDEN, "a request from another site's page: refused, nothing was changed");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.path.rfind("/api/", 0) == 0 &&
            !web_token_matches(query_or_header(req, "token", TOKEN_HEADER), s->token)) {
            res.set_header("Connection", "close");
            answer_text(res, HTTP_FORBIDDEN,
                        "no token, or not this server's: open the address qor serve printed; nothing was changed");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    http.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Security-Policy",
                       "default-src 'self'; img-src 'self' data: blob:; style-src 'self'; script-src 'self'; "
                       "connect-src 'self'; frame-ancestors 'none'; form-action 'none'");
        res.set_content(PAGE_HTML, "text/html; charset=utf-8");
    });
    http.Get("/qor.js", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(PAGE_SCRIPT, "text/javascript; charset=utf-8");
    });
    http.Get("/qor.css", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(PAGE_STYLE, "text/css; charset=utf-8");
    });
    http.Get("/api/card", [s](const httplib::Request&, httplib::Response& res) {
        std::string json;
        {
            const std::lock_guard<std::mutex> hold(s->view_lock);
            json = card_view_json(s->view);
        }
        res.set_content(json, "application/json");
    });
    http.Get("/api/progress", [s](const httplib::Request&, httplib::Response& res) {
        nlohmann::json j;
        {
            const std::lock_guard<std::mutex> hold(s->progress.lock);
            j = {{"busy", s->progress.busy},
                 {"doing", s->progress.doing},
                 {"done", s->progress.done},
                 {"total", s->progress.total}};
        }
        {
            const std::lock_guard<std::mutex> hold(s->view_lock);
            j["generation"] = s->view.generation;
        }
        answer_json(res, HTTP_OK, j);
    });
    http.Get(R"(/api/icon/(\d+)\.(gif|png))", [s](const httplib::Request& req, httplib::Response& res) {
        const unsigned block = web_block(req.matches[1]);
        const bool gif = req.matches[2] == "gif";
        const std::lock_guard<std::mutex> hold(s->view_lock);
        for (const ViewedSave& save : s->view.saves) {
            const Bytes& picture = gif ? save.gif : save.png;
            if (save.block != block || picture.empty()) continue;
            res.set_content(std::string(picture.begin(), picture.end()), gif ? "image/gif" : "image/png");
            return;
        }
        answer_text(res, HTTP_NOT_FOUND, "no icon at that block");
    });
    http.Get("/api/history", [s](const httplib::Request&, httplib::Response& res) {
        VerbResult r;
        std::string error;
        VerbProgress unseen;  // the library alone: no card, no progress
        if (!run_verb(s->setup.program, {"history", "--json"}, &unseen, &r, &error)) {
            answer_json(res, HTTP_UNAVAILABLE, {{"message", error}});
            return;
        }
        nlohmann::json entries = nlohmann::json::array();
        for (const std::string& line : text_lines(r.out)) {
            const nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
            if (!e.is_discarded()) entries.push_back(e);
        }
        answer_json(res, r.status == EXIT_OK ? HTTP_OK : HTTP_UNPROCESSABLE,
                    {{"entries", entries}, {"message", last_line(r.err)}, {"status", r.status}});
    });
    http.Post("/api/reload", [s](const httplib::Request&, httplib::Response& res) {
        card_operation(s, res, [&] {
            read_card(s);
            const std::lock_guard<std::mutex> hold(s->view_lock);
            answer_json(res, s->view.failed.empty() ? HTTP_OK : HTTP_UNPROCESSABLE,
                        {{"status", s->view.failed.empty() ? 0 : -1}, {"message", s->view.failed}});
        });
    });
    // One save as a file: the export verb, into this server's folder. A
    // file name after the block only names the download for the browser.
    http.Get(R"(/api/export/(\d+)(/[^/]*)?)", [s](const httplib::Request& req, httplib::Response& res) {
        const unsigned block = web_block(req.matches[1]);
        const std::string format_name = req.has_param("format") ? req.get_param_value("format") : "mcs";
        const Format* format = web_save_format(format_name);
        if (block == 0 || format == nullptr) {
            answer_text(res, HTTP_BAD_REQUEST, "a save's first block 1 to 15, and a format mcs, psx, dat or save");
            return;
        }
        std::string name;
        {
            const std::lock_guard<std::mutex> hold(s->view_lock);
            for (const ViewedSave& save : s->view.saves) {
                if (save.block == block) name = save.name;
            }
        }
        if (format == &FORMAT_RAW_SAVE && web_upload_name(name).empty()) {
            answer_text(res, HTTP_BAD_REQUEST, "this save's name cannot name a raw save's file");
            return;
        }
        const std::string file = format == &FORMAT_RAW_SAVE ? name : "save." + format_name;
        const std::string download = web_download_name(name) + (format == &FORMAT_RAW_SAVE ? "" : "." + format_name);
        send_verb_file(s, res, "export of block " + std::to_string(block), {"export", std::to_string(block)}, file,
                       download);
    });
    // The whole card as a file: the backup verb.
    http.Get(R"(/api/card\.(mcr|gme|vgs))", [s](const httplib::Request& req, httplib::Response& res) {
        const std::string file = "card." + std::string(req.matches[1]);
        send_verb_file(s, res, "backup of the card", {"backup"}, file, file);
    });
    http.Post("/api/backup", [s](const httplib::Request&, httplib::Response& res) {
        card_operation(s, res, [&] {
            VerbResult r;
            std::string error;
            const bool ran = verb(s, "backup into the library", {"backup"}, &r, &error);
            answer_verb(res, r, ran, error);
        });
    });
    http.Post("/api/import", [s](const httplib::Request& req, httplib::Response& res) {
        const OperationFolder folder(s);
        std::vector<std::string> paths;
        if (!take_uploads(s, req, res, folder.path, &paths, WEB_MOST_UPLOAD_FILES)) return;
        std::vector<std::string> args{"import", "--yes", "--quiet", "--"};
        args.insert(args.end(), paths.begin(), paths.end());
        write_verb(s, res,
                   paths.size() == 1 ? "import of a save" : "import of " + std::to_string(paths.size()) + " saves",
                   args);
    });
    http.Post("/api/restore", [s](const httplib::Request& req, httplib::Response& res) {
        const OperationFolder folder(s);
        std::vector<std::string> paths;
        if (!take_uploads(s, req, res, folder.path, &paths, 1)) return;
        std::vector<std::string> args{"restore", "--yes", "--quiet"};
        if (req.has_param("changed") || req.has_file("changed")) args.emplace_back("--changed");
        args.insert(args.end(), {"--", paths.front()});
        write_verb(s, res, "restore of the card", args);
    });
    http.Post(R"(/api/delete/(\d+))", [s](const httplib::Request& req, httplib::Response& res) {
        const unsigned block = web_block(req.matches[1]);
        if (block == 0) {
            answer_json(res, HTTP_BAD_REQUEST, {{"status", -1}, {"message", "a save's first block is 1 to 15"}});
            return;
        }
        write_verb(s, res, "delete of block " + std::to_string(block), {"delete", "--yes", std::to_string(block)});
    });
    http.Post("/api/undo", [s](const httplib::Request&, httplib::Response& res) {
        write_verb(s, res, "undo", {"undo", "--yes", "--quiet"});
    });
    http.Post("/api/resume", [s](const httplib::Request&, httplib::Response& res) {
        write_verb(s, res, "resume", {"resume", "--yes", "--quiet"});
    });
}

std::string host_for_url(const std::string& address) {
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

}  // namespace

WebServer* web_start(const WebSetup& setup, std::string* address, std::string* error) {
    auto* s = new WebServer;
    s->setup = setup;
    s->token = random_token();
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qor-serve-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        *error = pattern + ": " + std::strerror(errno);
        delete s;
        return nullptr;
    }
    s->temp = pattern;
    routes(s);
    const std::string listen = serve_listen(setup.options);
    if (setup.options.port == 0) {
        s->port = s->http.bind_to_any_port(listen);
    } else {
        s->port = s->http.bind_to_port(listen, static_cast<int>(setup.options.port))
                      ? static_cast<int>(setup.options.port)
                      : -1;
    }
    if (s->port <= 0) {
        *error = "cannot listen on " + host_for_url(listen) + ":" + std::to_string(setup.options.port) +
                 (errno != 0 ? std::string(": ") + std::strerror(errno) : "") + " (--port sets another port)";
        std::filesystem::remove_all(s->temp);
        delete s;
        return nullptr;
    }
    const std::string shown =
        web_is_loopback(listen) || listen == "0.0.0.0" || listen == "::" ? SERVE_LOOPBACK : listen;
    *address = "http://" + host_for_url(shown) + ":" + std::to_string(s->port) + "/?token=" + s->token;
    s->serving = std::thread([s] { s->http.listen_after_bind(); });
    s->first_reading = std::thread([s] {
        const std::lock_guard<std::mutex> hold(s->card);
        read_card(s);
    });
    return s;
}

void web_stop(WebServer* s) {
    stop_verb(&s->progress);
    s->http.stop();
    if (s->serving.joinable()) s->serving.join();
    if (s->first_reading.joinable()) s->first_reading.join();
    std::error_code ignored;
    std::filesystem::remove_all(s->temp, ignored);
    delete s;
}

int serve_run(const WebSetup& setup) {
    const ServeOptions& options = setup.options;
    // Every thread holds the ending signals; one waits for them.
    sigset_t ending;
    sigemptyset(&ending);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, sig);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    std::string address;
    std::string error;
    WebServer* server = web_start(setup, &address, &error);
    if (server == nullptr) {
        std::fprintf(stderr, "qor: serve: %s\n", error.c_str());
        return EXIT_SETUP;
    }
    std::printf("%s\n", address.c_str());
    std::fflush(stdout);
    const std::string listen = serve_listen(options);
    if (!web_is_loopback(listen)) {
        std::fprintf(stderr,
                     "qor: serve: listening on %s, beyond this machine: whoever can reach it and has the address with "
                     "its token can read and write the card; an SSH tunnel to 127.0.0.1 is safer (see qor(1))\n",
                     listen.c_str());
    }
    std::fprintf(stderr, "qor: serving the card; Ctrl-C or SIGTERM ends it\n");
    int sig = 0;
    while (sigwait(&ending, &sig) != 0) {
    }
    web_stop(server);
    std::fprintf(stderr, "qor: serve: ended by %s; the card is released\n", strsignal(sig));
    return EXIT_OK;
}
