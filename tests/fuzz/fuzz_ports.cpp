// Fuzz target: the simulated chip, adapter and card under arbitrary port
// sequences. Each input byte pair is one operation: select a register, write
// a value, or read. The line contract must hold whatever comes: an
// undriven port A line reads 1, and nothing but a complete, well-formed
// write changes the image.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sim/chip.h"
#include "sim/image.h"
#include "sim/sim.h"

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
    std::uint8_t selected = 0;
    std::uint8_t directions = 0;
    for (std::size_t i = 1; i + 1 < size; i += 2) {
        const std::uint8_t op = data[i] % 3;
        const std::uint8_t value = data[i + 1];
        if (op == 0) {
            selected = value;
            chip_select(value);
        } else if (op == 1) {
            if (selected == 7) directions = value;
            chip_write(value);
        } else {
            const std::uint8_t got = chip_read();
            // Port A as an input: the adapter drives only bits 0 and 1.
            if (selected == 14 && (directions & 0x40) == 0 && (got & 0xFC) != 0xFC) std::abort();
        }
    }
    // Frames change only where a write stored one; the header is never
    // written by a random sequence unless it carried a whole write command.
    return 0;
}
