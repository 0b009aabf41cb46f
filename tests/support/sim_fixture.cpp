// In-process simulated card for unit tests.
#include "tests/support/sim_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "backends/ssg.h"
#include "backends/ssg_adapter.h"
#include "base/shared.h"
#include "link/backend.h"
#include "link/exchange.h"
#include "link/frame.h"
#include "sim/image.h"
#include "sim/start.h"
#include "sim/trace.h"
#include "tests/support/program.h"
#include "tests/support/test_ports.h"

void SimFixture::SetUp() {
    dir_ = make_temp_dir();
    frame_buffer = static_cast<std::uint8_t*>(std::malloc(FRAME_BYTES));
    block_buffer = static_cast<std::uint8_t*>(std::malloc(BLOCK_BYTES));
    link_timing = LinkTiming{0, 1024, 16};
    session_ = LinkSession{};
    session_.backend = &TEST_BIT_BACKEND;
    link_use(&session_);
    ports_use_sim();
}

void SimFixture::TearDown() {
    if (saved_stdout_ >= 0) capture_end();
    sim_log_close_all();
    ports_record(false);
    link_use(nullptr);
    std::free(frame_buffer);
    std::free(block_buffer);
    frame_buffer = nullptr;
    block_buffer = nullptr;
}

void SimFixture::start(const CardImage& card, const char* faults) {
    SimFaults parsed;
    std::string error;
    ASSERT_TRUE(sim_parse_faults(faults, &parsed, &error)) << error;
    if (parsed.give_up == 0) parsed.give_up = TEST_GIVE_UP;
    // Closed before the unlink, so a second start in one test begins an empty trace.
    sim_log_close_all();
    unlink((dir_ + "/trace").c_str());
    ASSERT_TRUE(sim_log_open(SIM_TRACE_LOG, (dir_ + "/trace").c_str(), &error));
    sim_start_in_memory(card.bytes.data(), parsed);
    ssg_reset(SSG_ADAPTER_LINES);
    faults_pauses_reported();  // the test binding reports every pause
    port_init();
}

std::vector<std::string> SimFixture::trace() const { return read_lines(dir_ + "/trace"); }

const std::uint8_t* SimFixture::card_frame(unsigned address) const {
    return image_frame(static_cast<std::uint16_t>(address));
}

void SimFixture::capture_begin() {
    // Text buffered earlier must go to the real output, not into the capture.
    std::fflush(stdout);
    saved_stdout_ = dup(1);
    const int fd = open((dir_ + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    close(fd);
}

std::string SimFixture::capture_end() {
    // Flushed while descriptor 1 is still the file, or the last text would miss it.
    std::fflush(stdout);
    dup2(saved_stdout_, 1);
    close(saved_stdout_);
    saved_stdout_ = -1;
    const Bytes bytes = read_file(dir_ + "/stdout");
    return std::string(bytes.begin(), bytes.end());
}
