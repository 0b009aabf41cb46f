// The benchmarks' responders read a command whole before they answer it.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>

inline bool read_exact(int fd, std::uint8_t* into, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = read(fd, into + done, n - done);
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}
