// What `qor serve` is given by the command line that starts it: where to
// listen, and the options each verb it runs takes (the link, its timings,
// --tries, verify and journal), so that the page goes through the very
// verbs the command line runs. Standard library only: the command line
// includes it whether or not the server is built in.
#pragma once

#include <string>
#include <vector>

constexpr const char* SERVE_LOOPBACK = "127.0.0.1";

struct ServeOptions {
    unsigned port = 0;
    std::string listen;               // empty: loopback
    std::vector<std::string> passed;  // options for every verb it runs
};

// The address to listen on: --listen, or loopback.
inline std::string serve_listen(const ServeOptions& options) {
    return options.listen.empty() ? SERVE_LOOPBACK : options.listen;
}
