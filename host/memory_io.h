// The one output and the one input held in memory instead of a file, for
// the command line: the commands write and read as they do with files, and
// the command line turns the bytes into the format a user asked for. Shared
// by both file bindings.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

struct MemoryIo {
    std::vector<std::uint8_t>* out = nullptr;
    const std::vector<std::uint8_t>* in = nullptr;
    std::size_t at = 0;  // the input's read position
};
inline MemoryIo memory_io;

inline std::size_t memory_read(std::uint8_t* into, std::size_t size) {
    const std::size_t n = std::min(size, memory_io.in->size() - memory_io.at);
    std::copy(memory_io.in->begin() + static_cast<long>(memory_io.at),
              memory_io.in->begin() + static_cast<long>(memory_io.at + n), into);
    memory_io.at += n;
    return n;
}
