// The program on the fake PC-9801: the simulated card stands behind the
// sound chip's ports, started from the environment as the sim binding
// starts it, and every I/O access goes to QOR_PC98_IOLOG.
#include <cstdlib>

#include "sim/start.h"
#include "tests/link/pc98_fake.h"

namespace {

bool start() {
    sim_start_from_environment();
    pc98_fake_set(Pc98FakeMachine{});
    faults_pauses_reported();  // the fake sees each pause as timer reads
    const char* log = std::getenv("QOR_PC98_IOLOG");
    if (log != nullptr) pc98_fake_log_to(log);
    return true;
}

[[maybe_unused]] const bool started = start();

}  // namespace
