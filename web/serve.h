// `qor serve` (the program qor-web, which qor becomes for it): the card in
// a web page. An HTTP server on loopback (unless
// --listen says otherwise) whose every card operation is a run of the
// program's own verbs; the first line on standard output is the address to
// open, with the token that every request to the card carries.
#pragma once

#include <string>

#include "web/options.h"

struct WebServer;

struct WebSetup {
    ServeOptions options;
    std::string program;  // the qor the verbs run as
};

// Listens and serves in threads of its own, and starts reading the card;
// null with *error where it cannot listen. *address is the page's, with
// its token.
WebServer* web_start(const WebSetup& setup, std::string* address, std::string* error);
// Ends the verb under way (as a signal ends it at a terminal), stops
// serving, and frees everything the server made.
void web_stop(WebServer* server);
// qor-web, which `qor serve` becomes: serves until SIGTERM, SIGINT or
// SIGHUP.
int serve_run(const WebSetup& setup);
