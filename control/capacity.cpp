// The capacity check of a card, and the refusal of a write it would spoil.
#include "control/capacity.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/shared.h"
#include "card/layout.h"
#include "control/journal.h"
#include "control/library.h"
#include "control/verb_row.h"
#include "control/verb_tools.h"
#include "link/frame.h"

namespace {

constexpr FrameAddress HALF_FRAMES = CARD_FRAMES / 2;  // a 64 KiB chip's frames
constexpr std::uint8_t FIRST_UPPER_BLOCK = BLOCKS / 2;

// A frame's bytes: known to the run, or read.
void frame_at(FrameAddress address, std::uint8_t* bytes) {
    if (link_known_frame(address, bytes)) return;
    read_frame(address);
    std::memcpy(bytes, frame_buffer, FRAME_BYTES);
}

// The frame of the upper half the trial writes: the last of the last free
// block there, or of block 15 where none is free (put back all the same).
FrameAddress trial_frame() {
    std::uint8_t dir[FRAME_BYTES];
    for (unsigned b = LAST_DATA_BLOCK; b >= FIRST_UPPER_BLOCK; --b) {
        frame_at(directory_address(static_cast<std::uint8_t>(b)), dir);
        if ((dir[DIR_STATE] & DIR_STATE_GROUP) == DIR_FREE)
            return block_frame_address(static_cast<std::uint8_t>(b), FRAMES_PER_BLOCK - 1);
    }
    return block_frame_address(LAST_DATA_BLOCK, FRAMES_PER_BLOCK - 1);
}

// The trial: a pattern onto `upper`, its alias read, `upper` put back.
bool aliases(FrameAddress upper, const std::uint8_t* old_upper, const std::uint8_t* old_lower) {
    const auto lower = static_cast<FrameAddress>(upper - HALF_FRAMES);
    Journal trial;
    trial.link = card_link();
    trial.verb = "probe";
    trial.chain = journal_new_chain();
    JournalFrame up{};
    JournalFrame down{};
    up.address = upper;
    down.address = lower;
    for (std::size_t i = 0; i < FRAME_BYTES; ++i) {
        // Unlike both frames wherever they are alike.
        up.new_bytes[i] = static_cast<std::uint8_t>(~(old_upper[i] ^ static_cast<std::uint8_t>(i * 37)));
        if (up.new_bytes[i] == old_lower[i]) up.new_bytes[i] ^= 0x5A;
    }
    std::memcpy(up.old_bytes, old_upper, FRAME_BYTES);
    std::memcpy(down.old_bytes, old_lower, FRAME_BYTES);
    std::memcpy(down.new_bytes, up.new_bytes, FRAME_BYTES);  // where the halves are one cell
    trial.frames = {up, down};
    std::string why;
    if (!journal_write(&trial, &why)) {
        refuse(library_folder(), why + ": the trial write could not be journaled; nothing was written", EXIT_FILE_OPEN);
    }
    std::memcpy(frame_buffer, up.new_bytes, FRAME_BYTES);
    write_frame(upper);
    journal_note_written(trial.stem, 1);
    read_frame(lower);
    const bool one_cell = std::memcmp(frame_buffer, up.new_bytes, FRAME_BYTES) == 0;
    std::memcpy(frame_buffer, old_upper, FRAME_BYTES);
    write_frame(upper);
    if (one_cell) {
        // The lower frame is the same cell: it holds its old bytes again.
        std::memcpy(frame_buffer, old_lower, FRAME_BYTES);
        write_frame(lower);
    }
    journal_remove(trial);
    return one_cell;
}

}  // namespace

Capacity card_capacity(const Options& /*o*/, std::string* evidence) {
    std::uint8_t lower[FRAME_BYTES];
    std::uint8_t upper[FRAME_BYTES];
    // Two frames the run knows, half a card apart, that differ: two cells.
    for (FrameAddress n = 0; n < HALF_FRAMES; ++n) {
        if (link_known_frame(n, lower) && link_known_frame(static_cast<FrameAddress>(n + HALF_FRAMES), upper) &&
            std::memcmp(lower, upper, FRAME_BYTES) != 0) {
            *evidence =
                "frames " + std::to_string(n) + " and " + std::to_string(n + HALF_FRAMES) + " hold different bytes";
            return CAPACITY_FULL;
        }
    }
    // A frame the run knows and its partner half a card away, read: one
    // read where they differ (a directory frame and a save's data, say).
    // On a 64 KiB card they agree, and the frames below are read as well.
    for (FrameAddress n = 0; n < CARD_FRAMES; ++n) {
        const auto partner = static_cast<FrameAddress>(n < HALF_FRAMES ? n + HALF_FRAMES : n - HALF_FRAMES);
        if (!link_known_frame(n, lower) || link_known_frame(partner, upper)) continue;
        read_frame(partner);
        if (std::memcmp(lower, frame_buffer, FRAME_BYTES) != 0) {
            *evidence = "frames " + std::to_string(std::min(n, partner)) + " and " +
                        std::to_string(std::max(n, partner)) + " hold different bytes";
            return CAPACITY_FULL;
        }
        break;
    }
    frame_at(0, lower);
    frame_at(HALF_FRAMES, upper);
    if (std::memcmp(lower, upper, FRAME_BYTES) != 0) {
        *evidence = "frames 0 and 512 hold different bytes";
        return CAPACITY_FULL;
    }
    const FrameAddress trial = trial_frame();
    frame_at(trial, upper);
    frame_at(static_cast<FrameAddress>(trial - HALF_FRAMES), lower);
    if (std::memcmp(lower, upper, FRAME_BYTES) != 0) {
        *evidence =
            "frames " + std::to_string(trial - HALF_FRAMES) + " and " + std::to_string(trial) + " hold different bytes";
        return CAPACITY_FULL;
    }
    const bool one_cell = aliases(trial, upper, lower);
    *evidence = "a pattern written to frame " + std::to_string(trial) +
                (one_cell ? " showed in frame " : " left frame ") + std::to_string(trial - HALF_FRAMES) +
                (one_cell ? "" : " as it was") + "; both put back";
    return one_cell ? CAPACITY_HALF : CAPACITY_FULL;
}

void refuse_on_a_half_card(const Options& o, bool whole_card, bool upper_half) {
    if (!whole_card && !upper_half) return;
    std::string evidence;
    if (card_capacity(o, &evidence) == CAPACITY_FULL || o.force) return;
    refuse(o.verb->name,
           "this card's halves are one chip (" + evidence +
               "): a 64 KiB card sold as 128 KiB, on which frame n and frame n + 512 are one cell; " +
               (whole_card ? "a whole-card write" : "this write to blocks 8-15") +
               " would spoil blocks 0-7; nothing was written (qor probe says more; --force writes all the same)",
           EXIT_SETUP);
}
