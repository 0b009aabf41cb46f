// The simulated memory card at the byte level: it answers each byte of a
// command as a genuine card does, has a written frame stored in the image
// when the whole command has arrived with a right checksum, and gives one
// trace line per attempt. It sees bytes only: the adapter makes them out of
// line edges, and the fault layer in between reads where it stands.
#pragma once

#include <cstdint>

// Power-up: the flag byte says "new card" until a write is accepted; no
// frame stored yet.
void card_power_up();

// What kind of card it is (from QOR_SIM_FAULTS): a genuine one by default;
// a third-party one (no answer to Get ID, sector numbers taken AND 0x3FF,
// FLAG bit 5 set); one whose chip holds 64 KiB (frame n and frame n + 512
// are one cell); one whose frames read wrong now and then (`weak`, the
// chance a read has one bit of its data wrong, its checksum as the card
// computed it on what it read).
struct CardKind {
    bool third_party = false;
    bool half = false;
    double weak = 0.0;
    std::uint64_t seed = 1;
};
void card_set_kind(const CardKind& kind);

// What the fault layer has decided about the attempt so far, handed to the
// card with every byte and at the release: the line spoilt it (its trace
// says bad), or it is to end with 0x4E whatever its checksum.
struct LineVerdict {
    bool spoilt = false;
    bool refused = false;
};

void card_begin();           // select fell: a new command starts
std::uint8_t card_answer();  // the answer to the next byte
// A byte arrived; true: the card acknowledges it.
bool card_take(std::uint8_t in_byte, LineVerdict verdict = {});
// Select rose: traces the attempt; true if it succeeded.
bool card_end(LineVerdict verdict = {});

// Only for the fault layer, which reads where the card stands: the command
// letter once received (0 before, and for anything but a read or write),
// and the number of bytes taken in this attempt.
std::uint8_t card_command_letter();
unsigned card_position();
// The frames written and stored since the card's power-up.
std::uint32_t card_writes_stored();
