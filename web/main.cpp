// qor-web: the web page's server, which `qor serve` becomes (so that the
// HTTP library and what it loads stay out of every other run of qor).
//   qor-web --program QOR --port N [--listen ADDR] -- OPTION...
// QOR is the program whose verbs each card operation runs, with the
// OPTIONs (the link, its timings, --tries, verify, journal) after the verb.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/settings.h"
#include "base/shared.h"
#include "web/serve.h"

int main(int argc, char** argv) {
    WebSetup setup;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        unsigned long long port = 0;
        if (i + 1 < argc && a == "--program") {
            setup.program = argv[++i];
        } else if (i + 1 < argc && a == "--port" && decimal_of(argv[i + 1], MOST_TCP_PORT, &port)) {
            setup.options.port = static_cast<unsigned>(port);
            ++i;
        } else if (i + 1 < argc && a == "--listen") {
            setup.options.listen = argv[++i];
        } else {
            std::fprintf(stderr, "qor-web: started by qor serve alone (see qor(1)), not with '%s'\n", a.c_str());
            return EXIT_SETUP;
        }
    }
    for (; i < argc; ++i) setup.options.passed.emplace_back(argv[i]);
    if (setup.program.empty()) {
        std::fprintf(stderr, "qor-web: started by qor serve alone (see qor(1)): no --program\n");
        return EXIT_SETUP;
    }
    return serve_run(setup);
}
