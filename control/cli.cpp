// The command line's entry: the options read against the verb table, the
// help, and one run of one verb over the link that QOR_LINK (or --link)
// names, with the console quiet and the fixed messages on standard error.
// The verbs themselves stand in their rooms: the card's (card_reads.cpp,
// card_writes.cpp), the journal's (journal_verbs.cpp), the library's
// (history.cpp), the page's (serve_verb.cpp).
#include "control/cli.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/run.h"
#include "base/shared.h"
#include "control/journal_verbs.h"
#include "control/run.h"
#include "control/verb_tools.h"
#include "control/verbs.h"
#include "host/process.h"
#include "host/terminal.h"
#include "link/backend.h"
#include "link/exchange.h"
#include "link/frame.h"
#include "link/session.h"

namespace {

constexpr std::uint8_t BIT_LINK_FLAME = 16;  // the dialogue's default pause, where the host clocks a real card

// The link as the options say: the back end started, its read-back, its
// tries and its timings.
void start_link(const Options& o, LinkSession* session) {
    session->read_only = !o.verb->writes_card;
    // A signal during an adaptor's start (a board that resets, an id waited
    // for) says what any other does.
    run_set_report(report_card_writes);
    link_start(o.link.empty() ? nullptr : o.link.c_str(), session);
    // Writes on real hardware are proved by reading them back; the
    // simulated card stores exactly what it took.
    const VerifyChoice verify = link_verify_choice();
    const bool simulated = std::strcmp(session->backend->name, "sim") == 0;
    session->verify = o.verify || (!o.no_verify && (verify == VERIFY_ON || (verify == VERIFY_UNSET && !simulated)));
    session->tries = o.tries;
    session->no_card_ends = o.tries != 0;  // --tries 0: on and on, as the dialogue
    session->remember = true;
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

int run_command_line(int argc, char** argv, LinkSession* session) {
    if (std::strcmp(argv[1], "--complete") == 0) return print_completion(argc, argv);
    if (std::strcmp(argv[1], "--synopsis") == 0 && argc == 2) {
        print_synopsis();
        return EXIT_OK;
    }
    const Options o = parse_options(argc, argv, VERBS, VERB_COUNT);
    if (o.help) {
        if (o.verb != nullptr) {
            print_verb_help(*o.verb);
        } else {
            print_usage();
        }
        return EXIT_OK;
    }
    run_messages_to_stderr(true);
    if (!o.verb->needs_card) return o.verb->run(o);
    console_set_quiet(true);
    process_start();
    console_init();
    start_link(o, session);
    cut_off_notice(o);
    check_directory_digest(o);
    const int status = o.verb->run(o);
    end_normally();
    return status;
}
