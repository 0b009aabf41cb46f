// Program entry. With no arguments, the dialogue: the process handlers,
// the back end's start (which may refuse the run), and the run itself.
// With arguments, the command line (`--help`, `--version` and a refused
// argument end before anything else happens).
#include <cstdio>
#include <cstring>

#include "base/run.h"
#include "base/shared.h"
#include "control/cli.h"
#include "control/run.h"
#include "host/process.h"
#include "link/backend.h"
#include "link/frame.h"
#include "link/session.h"

int main(int argc, char** argv) {
    // The run's link: the back end, its settings and what the frame
    // transfer keeps, for the whole run.
    LinkSession session;
    if (argc > 1) {
        if (std::strcmp(argv[1], "--version") == 0 && argc == 2) {
            std::printf("QOR 1.02 (links: %s)\n", link_names());
            return EXIT_OK;
        }
        const int status = run_command_line(argc, argv, &session);
        run_release_all();
        link_use(nullptr);  // the session ends with main: a signal while the process ends finds none
        return status;
    }
    process_start();
    link_start(nullptr, &session);
    const int status = run_qor();
    run_release_all();
    link_use(nullptr);
    return status;
}
