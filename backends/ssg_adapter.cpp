// The adapter's edge detector and answer lines, handed to the SSG model.
#include "backends/ssg_adapter.h"

#include "sim/adapter.h"

// The simulated card is one per process: it keeps its own state.
const SsgLines SSG_ADAPTER_LINES = {
    nullptr,
    [](void* /*data*/) { adapter_reset(); },
    [](void* /*data*/, std::uint8_t port_b) { adapter_drive(port_b); },
    [](void* /*data*/) { return adapter_sense(); },
};
