// The chain fuzzer's card at the bit level: the program's own frame
// commands and byte exchange through the test binding of link/ports to the
// simulated card, whose trace tells which frames were touched.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "backends/ssg.h"
#include "backends/ssg_adapter.h"
#include "link/backend.h"
#include "link/exchange.h"
#include "link/frame.h"
#include "link/session.h"
#include "sim/image.h"
#include "sim/start.h"
#include "sim/trace.h"
#include "tests/fuzz/chain_card.h"
#include "tests/support/test_ports.h"

void chain_card_load(const std::uint8_t* image) {
    std::string error;
    sim_log_close_all();
    std::remove("trace");
    if (!sim_log_open(SIM_TRACE_LOG, "trace", &error)) std::abort();
    // A link that never takes a frame ends the input, not the fuzzer's run.
    SimFaults faults;
    faults.give_up = 300;
    sim_start_in_memory(image, faults);
    ssg_reset(SSG_ADAPTER_LINES);
    faults_pauses_reported();
    static LinkSession session;
    session = LinkSession{};
    session.backend = &TEST_BIT_BACKEND;
    link_use(&session);
    port_init();
}

std::vector<unsigned> chain_card_touched() {
    std::vector<unsigned> addresses;
    FILE* trace = std::fopen("trace", "r");
    if (trace == nullptr) return addresses;
    char letter = 0;
    unsigned address = 0;
    char result[8];
    while (std::fscanf(trace, " %c %u %7s", &letter, &address, result) == 3) addresses.push_back(address);
    std::fclose(trace);
    return addresses;
}
