// The web server's routes, by resource: the page, the card's view and
// its progress and icons, downloads of the card and its saves, the card
// writes, and the library. Every request has passed the server's checks
// (web/server.cpp) before it comes here.
#include <filesystem>

#include "base/shared.h"
#include "control/library.h"
#include "saves/formats.h"
#include "web/guard.h"
#include "web/page.h"
#include "web/server_parts.h"

namespace {

// The query parameter a write from the page carries its directory's digest in.
constexpr const char* DIGEST_PARAM = "if_directory";
// A backup in the library by the name the library gave it.
constexpr const char* LIBRARY_BACKUP_ROUTE = R"(/api/library/(card-[0-9]{8}-[0-9]{6}-[0-9]{3}-[0-9a-f]{16}\.mcr))";

}  // namespace

// The page, its script and its style.
void routes_page(WebServer* s) {
    httplib::Server& http = s->http;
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
}

// The card as the page last read it, the operation under way, an icon, and
// the card read again.
void routes_card(WebServer* s) {
    httplib::Server& http = s->http;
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
                 {"phase", s->progress.phase},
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
    http.Post("/api/reload", [s](const httplib::Request&, httplib::Response& res) {
        card_operation(s, res, [&] {
            read_card(s);
            const std::lock_guard<std::mutex> hold(s->view_lock);
            answer_json(res, s->view.failed.empty() ? HTTP_OK : HTTP_UNPROCESSABLE,
                        {{"status", s->view.failed.empty() ? 0 : -1}, {"message", s->view.failed}});
        });
    });
}

// The card and its saves as files, and the card into the library.
void routes_files(WebServer* s) {
    httplib::Server& http = s->http;
    // One save as a file: the export verb, into this server's folder. A
    // file name after the block only names the download for the browser.
    http.Get(R"(/api/export/(\d+)(/[^/]*)?)", [s](const httplib::Request& req, httplib::Response& res) {
        const unsigned block = web_block(req.matches[1]);
        const std::string format_name = req.has_param("format") ? req.get_param_value("format") : "mcs";
        const Format* format = web_format(FORMAT_SAVE, format_name);
        if (block == 0 || format == nullptr) {
            answer_text(res, HTTP_BAD_REQUEST, "a save's first block 1 to 15, and a format a save is written in");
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
    http.Get(R"(/api/card\.([a-z0-9]+))", [s](const httplib::Request& req, httplib::Response& res) {
        const std::string word = req.matches[1];
        if (web_format(FORMAT_CARD, word) == nullptr) {
            answer_text(res, HTTP_NOT_FOUND, "no card format of that name");
            return;
        }
        const std::string file = "card." + word;
        send_verb_file(s, res, "backup of the card", {"backup"}, file, file);
    });
    http.Post("/api/backup", [s](const httplib::Request&, httplib::Response& res) {
        card_operation(s, res, [&] {
            VerbResult r;
            std::string error;
            const bool ran = verb(s, "backup into the library", {"backup"}, &r, &error);
            answer_verb(s, res, r, ran, error);
        });
    });
}

namespace {

// A write from the page carries the directory's digest it was drawn from:
// the verb refuses where the card has changed since.
std::vector<std::string> as_shown(const httplib::Request& req, std::vector<std::string> args) {
    const std::string digest = req.has_param(DIGEST_PARAM) ? req.get_param_value(DIGEST_PARAM) : "";
    if (!digest.empty()) args.insert(args.begin() + 1, "--if-directory=" + digest);
    return args;
}

}  // namespace

// The writes: each a write verb, the view read again after it.
void routes_writes(WebServer* s) {
    httplib::Server& http = s->http;
    http.Post("/api/import", [s](const httplib::Request& req, httplib::Response& res) {
        const OperationFolder folder(s);
        std::vector<std::string> paths;
        if (!take_uploads(s, req, res, folder.path, &paths, WEB_MOST_UPLOAD_FILES)) return;
        std::vector<std::string> args{"import", "--yes", "--quiet", "--"};
        args.insert(args.end(), paths.begin(), paths.end());
        write_verb(s, res,
                   paths.size() == 1 ? "import of a save" : "import of " + std::to_string(paths.size()) + " saves",
                   as_shown(req, args));
    });
    http.Post("/api/restore", [s](const httplib::Request& req, httplib::Response& res) {
        const OperationFolder folder(s);
        std::vector<std::string> paths;
        if (!take_uploads(s, req, res, folder.path, &paths, 1)) return;
        std::vector<std::string> args{"restore", "--yes", "--quiet"};
        if (req.has_param("changed") || req.has_file("changed")) args.emplace_back("--changed");
        args.insert(args.end(), {"--", paths.front()});
        write_verb(s, res, "restore of the card", as_shown(req, args));
    });
    http.Post(R"(/api/delete/(\d+))", [s](const httplib::Request& req, httplib::Response& res) {
        const unsigned block = web_block(req.matches[1]);
        if (block == 0) {
            answer_json(res, HTTP_BAD_REQUEST, {{"status", -1}, {"message", "a save's first block is 1 to 15"}});
            return;
        }
        write_verb(s, res, "delete of block " + std::to_string(block),
                   as_shown(req, {"delete", "--yes", std::to_string(block)}));
    });
    // What the card is: its verdict kept in the view for every tab.
    http.Post("/api/probe", [s](const httplib::Request&, httplib::Response& res) {
        card_operation(s, res, [&] {
            VerbResult r;
            std::string error;
            const bool ran = verb(s, "check of the card", {"probe", "--json", "--yes", "--quiet"}, &r, &error);
            const nlohmann::json said = nlohmann::json::parse(last_line(r.out), nullptr, false);
            read_card(s);
            if (ran && r.status == EXIT_OK && said.is_object()) {
                {
                    const std::lock_guard<std::mutex> hold(s->view_lock);
                    s->view.probe = said.dump();
                    ++s->view.generation;
                }
                answer_json(
                    res, HTTP_OK,
                    {{"status", 0}, {"message", "the card: " + said.value("verdict", std::string())}, {"probe", said}});
                return;
            }
            answer_verb(s, res, r, ran, error);
        });
    });
    for (const char* move : {"undo", "redo", "resume"}) {
        http.Post(std::string("/api/") + move, [s, move](const httplib::Request& req, httplib::Response& res) {
            write_verb(s, res, move, as_shown(req, {move, "--yes", "--quiet"}));
        });
    }
}

// The library's backups and journals, newest first; a backup downloaded,
// or restored onto the card (only the frames that differ).
void routes_library(WebServer* s) {
    httplib::Server& http = s->http;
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
            nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
            if (e.is_discarded() || !e.is_object()) continue;
            // A step from the page names its files as the user does.
            if (e.contains("verb") && e["verb"].is_string())
                e["verb"] = without_upload_folders(s, e["verb"].get<std::string>());
            entries.push_back(e);
        }
        answer_json(res, r.status == EXIT_OK ? HTTP_OK : HTTP_UNPROCESSABLE,
                    {{"entries", entries}, {"message", last_line(r.err)}, {"status", r.status}});
    });
    http.Get(LIBRARY_BACKUP_ROUTE, [s](const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.matches[1];
        Bytes bytes;
        std::string error;
        const bool read = [&] {
            const std::lock_guard<std::mutex> hold(s->files);
            return read_whole_file(library_folder() + "/" + name, &bytes, &error);
        }();
        if (!read) {
            answer_text(res, HTTP_NOT_FOUND, "no backup of that name in the library");
            return;
        }
        res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
        res.set_content(std::string(bytes.begin(), bytes.end()), "application/octet-stream");
    });
    http.Post(LIBRARY_BACKUP_ROUTE, [s](const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.matches[1];
        const std::string path = library_folder() + "/" + name;
        if (!std::filesystem::is_regular_file(path)) {
            answer_json(res, HTTP_NOT_FOUND, {{"status", -1}, {"message", "no backup of that name in the library"}});
            return;
        }
        write_verb(s, res, "restore of a backup", as_shown(req, {"restore", "--yes", "--quiet", "--", path}));
    });
}
