// qor serve: the web page's server is a program of its own beside this
// one, so that its libraries (HTTP, TLS, compression) load only for it.
#include "control/serve_verb.h"

#include <cstdio>
#include <string>
#include <vector>

#include "base/shared.h"
#include "host/process.h"

namespace {

#ifdef QOR_WEB_BUILT
constexpr const char* WEB_PROGRAM = "qor-web";
#endif

}  // namespace

// `qor serve` becomes qor-web (beside this program, or where this build
// made it), which runs each card operation as one of this program's verbs
// with the options this run was given for the link.
int verb_serve(const Options& o) {
#ifndef QOR_WEB_BUILT
    (void)o;
    std::fprintf(stderr, "qor: serve: left out of this build: it needs cpp-httplib and nlohmann-json\n");
    return EXIT_SETUP;
#else
    const std::string self = process_own_path();
    const std::vector<std::string> programs{self.substr(0, self.rfind('/') + 1) + WEB_PROGRAM, QOR_WEB_BUILT};
    std::vector<std::string> args{"--program", self, "--port", std::to_string(o.port)};
    if (!o.listen.empty()) args.insert(args.end(), {"--listen", o.listen});
    args.emplace_back("--");
    if (!o.link.empty()) args.insert(args.end(), {"--link", o.link});
    args.insert(args.end(), {"--wait", std::to_string(o.wait), "--ack", std::to_string(o.ack)});
    if (o.flame >= 0) args.insert(args.end(), {"--flame", std::to_string(o.flame)});
    if ((o.given & OPT_TRIES) != 0) args.insert(args.end(), {"--tries", std::to_string(o.tries)});
    if (o.verify) args.emplace_back("--verify");
    if (o.no_verify) args.emplace_back("--no-verify");
    if (o.force) args.emplace_back("--force");
    if (o.no_journal) args.emplace_back("--no-journal");
    std::string error;
    process_replace(programs, args, &error);
    std::fprintf(stderr, "qor: serve: cannot start the web page's server %s\n", error.c_str());
    return EXIT_SETUP;
#endif
}
