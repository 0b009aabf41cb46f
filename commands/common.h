// What the commands share: host file names, the block dialogue, and the
// file steps that end the run when they fail.
#pragma once

#include <cstdint>

constexpr const char* MC_ONE_FILE = "MC_ONE.DAT";
constexpr const char* MC_BLK_FILE = "MC_BLK.DAT";
constexpr const char* MC_ALL_FILE = "MC_ALL.DAT";

// The block prompts' default lies outside every range.
constexpr unsigned BLOCK_PROMPT_DEFAULT = 255;

// Prints `title`, asks for a soft's first block (1 to 15), shows that
// block's directory line and asks for confirmation. Gives the block, or 0
// when the answer is out of range or declined and the command returns.
std::uint8_t choose_soft_block(const char* title);

// Each ends the run with EXIT_FILE_OPEN and its message when it fails.
void begin_output(const char* target);
void commit_output();
// Opens `name` for reading and refuses it when it holds under `needed` bytes.
void open_input(const char* name, long long needed, const char* short_message);
