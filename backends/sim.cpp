// The simulated card (QOR_LINK=sim, the default): the card image on
// QOR_CARD, with its faults and traces, behind the SSG model's adapter
// lines. The notice of a created image goes through the console, so that a
// terminal keeps it on screen.
#include <string>

#include "backends/bit_lines.h"
#include "backends/ssg_adapter.h"
#include "backends/table.h"
#include "base/run.h"
#include "host/terminal.h"
#include "link/frame.h"
#include "link/session.h"
#include "sim/faults.h"
#include "sim/image.h"
#include "sim/start.h"

namespace {

void start(void* /*state*/, const char* argument) {
    if (*argument != '\0') backend_refuse("sim", std::string("takes no argument, not '") + argument + "'");
    std::string notice;
    sim_start_from_environment(&notice, link_session().read_only);
    run_register([](void*) { image_close(); }, nullptr);  // the card image and its lock, at every end
    if (!notice.empty()) console_notice(notice.c_str());
    // The simulated card learns of each frame the host has taken from the
    // pause after it.
    faults_pauses_reported();
    bit_lines_start(SSG_ADAPTER_LINES, faults_frame_paused);
}

}  // namespace

const Backend BACKEND_SIM = {
    "sim",      "the simulated card on QOR_CARD", true, nullptr, start, bit_read_attempt, bit_write_attempt, bit_pause,
    bit_command};
