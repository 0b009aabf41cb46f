// Program entry. The dialogue takes no arguments; `--help` and `--version`
// answer and end before anything else happens, and any other argument is
// refused before the card is touched. Then the process handlers, the
// platform binding's start (which may refuse the run), and the run itself.
#include <cstdio>
#include <cstring>

#include "base/run.h"
#include "base/shared.h"
#include "control/run.h"
#include "host/process.h"
#include "link/backend.h"

namespace {

constexpr const char* USAGE =
    "Usage: qor\n"
    "Moves data between a PlayStation memory card and the files MC_ONE.DAT,\n"
    "MC_BLK.DAT and MC_ALL.DAT in the current directory. With no arguments it\n"
    "asks for three link timings and one command from its menu.\n"
    "  --help     this text\n"
    "  --version  the version and the links to a card built in\n"
    "Environment:\n"
    "  QOR_LINK        the card: sim (default), gpiod, memcarduino:PORT,\n"
    "                  ps1cardlink:PORT or :tcp:HOST:PORT, dexdrive:PORT\n"
    "  QOR_CARD        the simulated card's image (default card.mcr)\n"
    "  QOR_VERIFY=1    read every written frame back\n"
    "  QOR_SIM_FAULTS, QOR_SIM_TRACE, QOR_PORTLOG  faults and logs\n"
    "  QOR_GPIO_CHIP, QOR_GPIO_LINES               the GPIO back end's lines\n"
    "See qor(1).\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        if (std::strcmp(argv[1], "--help") == 0 && argc == 2) {
            std::fputs(USAGE, stdout);
            return EXIT_OK;
        }
        if (std::strcmp(argv[1], "--version") == 0 && argc == 2) {
            std::printf("QOR 1.02 (links: %s)\n", link_names());
            return EXIT_OK;
        }
        std::fprintf(stderr, "qor: unexpected argument '%s': qor takes no arguments; see qor(1)\n",
                     std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "--version") == 0 ? argv[2] : argv[1]);
        return EXIT_SETUP;
    }
    process_start();
    link_start();
    const int status = run_qor();
    run_release_all();
    return status;
}
