// The simulated card's memory: a raw image of 1024 frames of 128 bytes,
// frame a at offset a * 128, kept in a file (or, for tests, in memory only),
// and the store that puts a frame and its trace line in their files
// together. Knows raw frames only, never what a directory frame means.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr std::size_t SIM_FRAME_BYTES = 128;
constexpr std::size_t SIM_CARD_FRAMES = 1024;
constexpr std::size_t SIM_IMAGE_BYTES = SIM_FRAME_BYTES * SIM_CARD_FRAMES;

// The image a missing file is created with: a freshly formatted card.
void sim_formatted_image(std::uint8_t* image);

// Opens (or creates, setting *created) the image file and locks it for the
// whole run. On failure *error says why and the file is left as it was.
// `read_only`: for a run that only reads, the image is opened for reading
// (it may stand on a read-only file system); a store then fails.
bool image_open_file(const char* path, bool* created, std::string* error, bool read_only = false);

// Closes the image file, and with it its lock; safe in a signal handler.
void image_close();

// An image held in memory only: `initial` is SIM_IMAGE_BYTES long.
void image_use_memory(const std::uint8_t* initial);

const std::uint8_t* image_frame(std::uint16_t address);
// Stores one frame (unless `data` is null), in memory and at once in the
// file, and appends `trace_line` to the trace: a signal that ends the run
// waits until both are in their files.
void image_store_traced(std::uint16_t address, const std::uint8_t* data, const char* trace_line,
                        std::size_t trace_length);
