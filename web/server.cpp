// The web page's server: the checks every request passes before any
// route, the routes, the first reading of the card, and the end on a
// signal.
#include <pthread.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "base/hex.h"
#include "base/shared.h"
#include "web/connections.h"
#include "web/guard.h"
#include "web/server_parts.h"

namespace {

constexpr const char* TOKEN_HEADER = "X-QOR-Token";

std::string random_token() {
    std::random_device random;
    std::uint8_t bytes[WEB_TOKEN_BYTES];
    // Each draw gives one byte, its low eight bits, so a token takes 16 draws.
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random() & 0xFFU);
    return hex_of(bytes, sizeof bytes);
}

// Every request passes these checks before any route: its own Host (no
// other site's name for this address), a page of this server as the
// Origin of a change, and the token for the API.
void guard_requests(WebServer* s) {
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
}

// Each connection in a thread of its own, under a bound, and none held
// open by a client that pauses; no second server on the port.
void connections(WebServer* s) {
    httplib::Server& http = s->http;
    s->connections = std::make_shared<ConnectionCount>();
    http.new_task_queue = [count = s->connections] { return new ConnectionThreads(count, WEB_MOST_CONNECTIONS); };
    http.set_read_timeout(WEB_READ_PAUSE_SECONDS, 0);
    http.set_keep_alive_timeout(WEB_READ_PAUSE_SECONDS);
    http.set_socket_options([s](int sock) {
        web_socket_options(sock);
        s->listening = sock;
    });
}

void routes(WebServer* s) {
    connections(s);
    guard_requests(s);
    routes_page(s);
    routes_card(s);
    routes_files(s);
    routes_writes(s);
    routes_library(s);
}

// The link the verbs run on, as --link or QOR_LINK names it, for the
// page's "no card in the reader".
std::string link_named(const std::vector<std::string>& passed) {
    std::string link;
    for (std::size_t i = 0; i < passed.size(); ++i) {
        if (passed[i] == "--link" && i + 1 < passed.size()) link = passed[i + 1];
        if (passed[i].rfind("--link=", 0) == 0) link = passed[i].substr(7);
    }
    const char* env = std::getenv("QOR_LINK");
    if (link.empty() && env != nullptr) link = env;
    return link.empty() ? "sim" : link;
}

std::string host_for_url(const std::string& address) {
    // An IPv6 address needs brackets to keep its colons apart from the port's: "::1" becomes
    // "[::1]".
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
    s->view.link = link_named(setup.options.passed);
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
    web_listen_backlog(s->listening);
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
    // A connection that outlived the end's wait still uses the server: it
    // is left to the process's end.
    if (connections_drained(s->connections.get())) delete s;
}

int serve_run(const WebSetup& setup) {
    const ServeOptions& options = setup.options;
    // Every thread holds the ending signals; one waits for them.
    sigset_t ending;
    sigemptyset(&ending);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, sig);
    // Must come before web_start: new threads inherit this mask, and a signal that reached an
    // unmasked thread would end the process with no cleaning up.
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    // A browser that closes its connection in the middle of an answer would otherwise end the
    // whole server.
    std::signal(SIGPIPE, SIG_IGN);
    std::string address;
    std::string error;
    WebServer* server = web_start(setup, &address, &error);
    if (server == nullptr) {
        std::fprintf(stderr, "qor: serve: %s\n", error.c_str());
        return EXIT_SETUP;
    }
    std::printf("%s\n", address.c_str());
    // Output to a pipe is held back until the buffer fills, so a program waiting for the address
    // would not get it without this.
    std::fflush(stdout);
    const std::string listen = serve_listen(options);
    // The warning goes to standard error, which leaves the address as the only line this function
    // prints on standard output.
    if (!web_is_loopback(listen)) {
        std::fprintf(stderr,
                     "qor: serve: listening on %s, beyond this machine: whoever can reach it and has the address with "
                     "its token can read and write the card; an SSH tunnel to 127.0.0.1 is safer (see qor(1))\n",
                     listen.c_str());
    }
    std::fprintf(stderr, "qor: serving the card; Ctrl-C or SIGTERM ends it\n");
    int sig = 0;
    // sigwait sets the signal only when it returns 0, so any other result means waiting again.
    while (sigwait(&ending, &sig) != 0) {
    }
    web_stop(server);
    std::fprintf(stderr, "qor: serve: ended by %s; the card is released\n", strsignal(sig));
    return EXIT_OK;
}
