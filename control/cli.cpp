// The command line's entry: the options read against the verb table, the
// help, and one run of one verb over the link that QOR_LINK (or --link)
// names, with the console quiet and the fixed messages on standard error.
// The verbs themselves stand in their rooms: the card's (card_reads.cpp,
// card_writes.cpp), the journal's (journal_verbs.cpp), the library's
// (history.cpp); serve becomes the web page's own program.
#include "control/cli.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/run.h"
#include "base/shared.h"
#include "control/journal_verbs.h"
#include "control/run.h"
#include "control/verbs.h"
#include "host/process.h"
#include "host/terminal.h"
#include "link/backend.h"
#include "link/exchange.h"
#include "link/frame.h"
#include "link/session.h"

namespace {

constexpr std::uint8_t BIT_LINK_FLAME = 16;  // the dialogue's default pause, where the host clocks a real card
#ifdef QOR_WEB_BUILT
// The web page's server is a program of its own beside this one, so that
// its libraries (HTTP, TLS, compression) load only for `qor serve`.
constexpr const char* WEB_PROGRAM = "qor-web";
#endif

// The link as the options say: the back end started, its read-back, its
// tries and its timings.
void start_link(const Options& o, LinkSession* session) {
    link_start(o.link.empty() ? nullptr : o.link.c_str(), session);
    // Writes on real hardware are proved by reading them back; the
    // simulated card stores exactly what it took.
    const VerifyChoice verify = link_verify_choice();
    const bool simulated = std::strcmp(session->backend->name, "sim") == 0;
    session->verify = o.verify || (!o.no_verify && (verify == VERIFY_ON || (verify == VERIFY_UNSET && !simulated)));
    session->tries = o.tries;
    run_set_report(report_card_writes);
    start_run();
    link_timing.wait_counter = static_cast<std::uint8_t>(o.wait);
    link_timing.ack_limit = ack_limit_of(o.ack);
    // No pause where the adaptor clocks the card, nor on the simulated one.
    const bool host_clocks_a_card = session->backend->bit_level && !simulated;
    link_timing.frame_delay_ms = o.flame >= 0         ? static_cast<std::uint8_t>(o.flame)
                                 : host_clocks_a_card ? BIT_LINK_FLAME
                                                      : std::uint8_t{0};
}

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

int run_command_line(int argc, char** argv, LinkSession* session) {
    if (std::strcmp(argv[1], "--complete") == 0) return print_completion(argc, argv);
    if (std::strcmp(argv[1], "--synopsis") == 0 && argc == 2) {
        print_synopsis();
        return EXIT_OK;
    }
    const Options o = parse_options(argc, argv);
    if (o.help) {
        if (o.verb != nullptr) {
            print_verb_help(*o.verb);
        } else {
            print_usage();
        }
        return EXIT_OK;
    }
    if (o.verb->run == verb_serve) return verb_serve(o);
    run_messages_to_stderr(true);
    console_set_quiet(true);
    process_start();
    console_init();
    start_link(o, session);
    if (o.verb->name != std::string("history")) cut_off_notice(o);
    const int status = o.verb->run(o);
    end_normally();
    return status;
}
