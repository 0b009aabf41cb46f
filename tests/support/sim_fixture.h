// A test fixture with the process-wide buffers allocated, the link timing
// set fast and the in-process simulated card started on a given image, its
// trace kept in a temporary file.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/session.h"
#include "tests/support/card_builder.h"

class SimFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the card on `card` with a fault string, and runs port_init.
    void start(const CardImage& card, const char* faults = "");
    std::vector<std::string> trace() const;
    const std::uint8_t* card_frame(unsigned address) const;
    // Standard output captured between these two calls.
    void capture_begin();
    std::string capture_end();

    std::string dir_;
    LinkSession session_;  // the link of the test's in-process run
    int saved_stdout_ = -1;
};
