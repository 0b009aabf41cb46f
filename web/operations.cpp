// The web server's card operations: one at a time, each a verb of the
// program in a process of its own, with the answers they give and the
// uploads they take.
#include <filesystem>

#include "base/shared.h"
#include "web/guard.h"
#include "web/server_parts.h"

namespace {

// What a verb says where no card answered, and after the reason a run
// ended for.
constexpr const char* NO_CARD_WORDS = "no card in the reader";
constexpr const char* RUN_ENDED_WORDS = "the run ended there";
// An upload's file name where the browser gave none that can name a file.
constexpr const char* UPLOAD_NAME = "upload";
constexpr std::size_t MOST_UPLOAD_NAME = 200;  // of a file system's 255 bytes

std::string json_dump(const nlohmann::json& j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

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

OperationFolder::OperationFolder(WebServer* s) : path(s->temp + "/" + std::to_string(++s->next_folder)) {
    std::filesystem::create_directories(path);
}

OperationFolder::~OperationFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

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
        s->progress.phase.clear();
    }
    const bool ran = run_verb(s->setup.program, args, &s->progress, result, error);
    const std::lock_guard<std::mutex> hold(s->progress.lock);
    s->progress.busy = false;
    s->progress.doing.clear();
    return ran;
}

// A verb's refusal: its last line, but for the line a cut-off run adds
// after the reason ("the run ended there; nothing was written").
std::string refusal_line(const std::string& err) {
    std::vector<std::string> lines = text_lines(err);
    while (lines.size() > 1 && lines.back().find(RUN_ENDED_WORDS) != std::string::npos) lines.pop_back();
    return lines.empty() ? "" : lines.back();
}

// The card read again into the view (under the card's lock).
void read_card(WebServer* s) {
    VerbResult listed;
    std::string error;
    const bool ran = verb(s, "reading the card", {"list", "--json", "--icons", "--blocks"}, &listed, &error);
    const std::lock_guard<std::mutex> hold(s->view_lock);
    ++s->view.generation;
    s->view.notices = text_lines(listed.err);
    const bool refused = ran && listed.status != EXIT_OK;
    if (!ran || refused) {
        // The card as it was is no longer known; the refusal is the failure.
        if (refused) error = refusal_line(listed.err);
        s->view.notices.clear();
        s->view.saves.clear();
        s->view.blocks.clear();
        s->view.history.clear();
        s->view.directory.clear();
        s->view.probe.clear();
        s->view.read = false;
        s->view.no_card = refused && listed.err.find(NO_CARD_WORDS) != std::string::npos;
        s->view.failed = error;
        return;
    }
    if (!card_view_from_listing(listed.out, &s->view, &error)) {
        s->view.read = false;
        s->view.failed = error;
    }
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
std::string without_upload_folders(const WebServer* s, std::string text) {
    const std::string folder = s->temp + "/";
    for (std::size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at)) {
        // TEMP/OPERATION/N/ before the user's own file name.
        std::size_t end = at + folder.size();
        for (int part = 0; part < 2; ++part) {
            const std::size_t digits = text.find_first_not_of("0123456789", end);
            if (digits == end || digits == std::string::npos || text[digits] != '/') break;
            end = digits + 1;
        }
        text.erase(at, end - at);
    }
    return text;
}

void answer_verb(const WebServer* s, httplib::Response& res, const VerbResult& r, bool ran, const std::string& error) {
    if (!ran) {
        answer_json(res, HTTP_UNAVAILABLE, {{"status", -1}, {"message", error}});
        return;
    }
    // A refusal or word on standard error; else what it printed (a path).
    const std::string err = without_upload_folders(s, r.err);
    const std::string out = without_upload_folders(s, r.out);
    const std::string said = refusal_line(err);
    const std::string message = said.empty() ? last_line(out) : said;
    answer_json(res, r.status == EXIT_OK ? HTTP_OK : HTTP_UNPROCESSABLE,
                {{"status", r.status}, {"message", message}, {"out", out}, {"err", err}});
}

void write_verb(WebServer* s, httplib::Response& res, const std::string& doing, const std::vector<std::string>& args) {
    card_operation(s, res, [&] {
        VerbResult r;
        std::string error;
        const bool ran = verb(s, doing, args, &r, &error);
        read_card(s);
        answer_verb(s, res, r, ran, error);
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
        // A raw save under its save's name, which is its name; any other
        // file under the user's own name, made safe, so that the verb's
        // words name it as the user knows it.
        const bool raw = format_of_content(bytes) == &FORMAT_RAW_SAVE;
        std::string kept = raw ? web_upload_name(part.filename) : web_download_name(part.filename);
        if (kept.empty() || kept == "_") kept = UPLOAD_NAME;
        if (kept.size() > MOST_UPLOAD_NAME) kept.erase(0, kept.size() - MOST_UPLOAD_NAME);  // its end: its extension
        const std::string dir = folder + "/" + std::to_string(++n);
        std::filesystem::create_directories(dir);
        const std::string path = dir + "/" + kept;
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
