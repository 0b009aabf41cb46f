// What the web server's units share: the HTTP statuses it answers, the
// server's state, the answers, one card operation at a time (each a verb of
// the program in a process of its own), uploads, and the routes by
// resource, each added by its own function.
#pragma once

#include <httplib.h>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "web/card_view.h"
#include "web/connections.h"
#include "web/serve.h"
#include "web/verbs.h"

constexpr int HTTP_OK = 200;
constexpr int HTTP_BAD_REQUEST = 400;
constexpr int HTTP_FORBIDDEN = 403;
constexpr int HTTP_NOT_FOUND = 404;
constexpr int HTTP_CONFLICT = 409;
constexpr int HTTP_TOO_LARGE = 413;
constexpr int HTTP_MISDIRECTED = 421;
constexpr int HTTP_UNPROCESSABLE = 422;
constexpr int HTTP_UNAVAILABLE = 503;

struct WebServer {
    WebSetup setup;
    std::string token;
    std::string temp;  // this server's own folder for uploads and downloads
    int port = 0;
    httplib::Server http;
    std::shared_ptr<ConnectionCount> connections;
    int listening = -1;  // the listening socket, as the HTTP library made it
    std::thread serving;
    std::thread first_reading;
    std::mutex card;  // one card operation at a time
    VerbProgress progress;
    std::mutex view_lock;
    std::mutex files;  // the host's one input and one output, for whichever request thread
    CardView view;
    std::atomic<unsigned> next_folder{0};
};

// Answers: a line of text, or JSON.
void answer_text(httplib::Response& res, int status, const std::string& text);
void answer_json(httplib::Response& res, int status, const nlohmann::json& j);
// The last line a verb printed on standard error: its refusal, or its word.
std::string last_line(const std::string& text);

// A folder of this server's for one operation's files, removed after it.
struct OperationFolder {
    std::string path;
    explicit OperationFolder(WebServer* s);
    ~OperationFolder();
    OperationFolder(const OperationFolder&) = delete;
    OperationFolder& operator=(const OperationFolder&) = delete;
};

// Runs the verb with this server's link options, as the operation `doing`.
bool verb(WebServer* s, const std::string& doing, std::vector<std::string> args, VerbResult* result,
          std::string* error);
// The card read again into the view (under the card's lock).
void read_card(WebServer* s);
// One card operation: refused with 409 while another runs; `body` answers.
void card_operation(WebServer* s, httplib::Response& res, const std::function<void()>& body);
// The answer of a verb the page asked for: 200 where it ended well, 422
// with its own words where it refused.
// Its words name an upload by the user's file name, not the server's
// folder for it.
void answer_verb(const WebServer* s, httplib::Response& res, const VerbResult& r, bool ran, const std::string& error);
// `text` without this server's upload folders before the files' names.
std::string without_upload_folders(const WebServer* s, std::string text);
// A verb's refusal: its last line, but for the line a cut-off run adds.
std::string refusal_line(const std::string& err);
// A write verb as a card operation; the view is read again after it.
void write_verb(WebServer* s, httplib::Response& res, const std::string& doing, const std::vector<std::string>& args);
// A file a verb writes (`args`, then the file's path in this server's
// folder), sent as a download under `download`.
void send_verb_file(WebServer* s, httplib::Response& res, const std::string& doing, std::vector<std::string> args,
                    const std::string& file, const std::string& download);
// The uploads of a multipart request under field "file", each kept in a
// folder of its own; false where the request is refused (and answered).
bool take_uploads(WebServer* s, const httplib::Request& req, httplib::Response& res, const std::string& folder,
                  std::vector<std::string>* paths, std::size_t most);
std::string query_or_header(const httplib::Request& req, const char* param, const char* header);

// The routes, by resource: the page itself; the card's view, progress and
// icons; downloads of the card and its saves; the writes; the library.
void routes_page(WebServer* s);
void routes_card(WebServer* s);
void routes_files(WebServer* s);
void routes_writes(WebServer* s);
void routes_library(WebServer* s);
