// Fuzz target: the simulated chip, adapter and card under arbitrary port
// sequences. Each input byte pair is one operation: select a register, write
// a value, or read. The line contract must hold whatever comes: port A as
// an input reads 1 on every line the adapter does not drive (bits 2 to 7
// always, and all eight while no card is selected), and nothing crashes or
// reads outside the image.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "backends/ssg.h"
#include "backends/ssg_adapter.h"
#include "sim/image.h"
#include "sim/start.h"

namespace {

std::vector<std::uint8_t>& fresh_image() {
    static std::vector<std::uint8_t> image = [] {
        std::vector<std::uint8_t> bytes(SIM_IMAGE_BYTES);
        sim_formatted_image(bytes.data());
        return bytes;
    }();
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SimFaults faults;
    faults.ack_delay = size > 0 ? data[0] % 4 : 0;
    sim_start_in_memory(fresh_image().data(), faults);
    ssg_reset(SSG_ADAPTER_LINES);  // a machine at power-up for every input
    std::uint8_t selected = 0;
    std::uint8_t directions = 0;
    bool card_selected = false;  // the last port B value that reached the card
    for (std::size_t i = 1; i + 1 < size; i += 2) {
        const std::uint8_t op = data[i] % 3;
        const std::uint8_t value = data[i + 1];
        if (op == 0) {
            selected = value;
            ssg_select(value);
        } else if (op == 1) {
            if (selected == 7) directions = value;
            if (selected == 15 && (directions & 0x80) != 0) card_selected = (value & 0x10) == 0;
            ssg_write(value);
        } else {
            const std::uint8_t got = ssg_read();
            // Port A as an input: the adapter drives only bits 0 and 1, and
            // those only while the card is selected.
            const bool port_a_input = selected == 14 && (directions & 0x40) == 0;
            if (port_a_input && (got & 0xFC) != 0xFC) std::abort();
            if (port_a_input && !card_selected && got != 0xFF) std::abort();
        }
    }
    return 0;
}
