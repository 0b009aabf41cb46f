// The web server's routes, by resource: the page, the card's view and
// its progress and icons, downloads of the card and its saves, the card
// writes, and the library. Every request has passed the server's checks
// (web/server.cpp) before it comes here.
#include "base/shared.h"
#include "web/guard.h"
#include "web/page.h"
#include "web/server_parts.h"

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
            answer_verb(res, r, ran, error);
        });
    });
}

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

// The library's backups and journals, newest first.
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
            const nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
            if (!e.is_discarded()) entries.push_back(e);
        }
        answer_json(res, r.status == EXIT_OK ? HTTP_OK : HTTP_UNPROCESSABLE,
                    {{"entries", entries}, {"message", last_line(r.err)}, {"status", r.status}});
    });
}
