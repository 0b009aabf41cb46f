// The verbs' shared pieces.
#include "control/verb_tools.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/run.h"
#include "base/shared.h"
#include "card/block.h"
#include "card/chain.h"
#include "card/layout.h"
#include "control/library.h"
#include "control/verb_row.h"
#include "host/files.h"
#include "host/process.h"
#include "host/terminal.h"
#include "link/backend.h"
#include "link/frame.h"
#include "link/session.h"
#include "saves/formats.h"

namespace {

constexpr unsigned ANSWER_CHARS = 32;

}  // namespace

void refuse(const std::string& what, const std::string& why, int status) {
    progress_end();
    std::fprintf(stderr, "qor: %s: %s\n", what.c_str(), why.c_str());
    run_exit(status);
}

Bytes read_whole(const std::string& path) {
    Bytes bytes;
    std::string error;
    if (!read_whole_file(path, &bytes, &error)) refuse(path, error, EXIT_FILE_OPEN);
    return bytes;
}

void write_whole(const std::string& path, const Bytes& bytes, bool card) {
    std::string error;
    if (!write_whole_file(path, bytes, card, &error)) refuse(path, error, EXIT_FILE_OPEN);
}

Bytes read_standard_input() {
    constexpr std::size_t MOST = 1 << 20;  // far above the largest card file
    Bytes bytes;
    std::uint8_t chunk[1 << 14];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0;) {
        bytes.insert(bytes.end(), chunk, chunk + n);
        if (bytes.size() > MOST) refuse("standard input", "more than any card file holds", EXIT_FILE_OPEN);
    }
    return bytes;
}

void check_target(const std::string& path, bool card) {
    const bool begun = card ? output_begin_card(path.c_str()) : output_begin(path.c_str());
    if (!begun) refuse(path, std::string(host_file_error()) + "; nothing was read", EXIT_FILE_OPEN);
    output_abandon();
}

void confirm_card_write(const Options& o, const std::string& what) {
    if (o.yes) return;
    if (!console_input_is_terminal()) {
        usage(std::string(o.verb->name) + " writes the card and standard input is no terminal to ask: give --yes");
    }
    std::fprintf(stderr, "qor: %s. Are you sure? [y/N] ", what.c_str());
    char answer[ANSWER_CHARS] = "";
    if (std::fgets(answer, sizeof answer, stdin) == nullptr) answer[0] = '\0';
    process_poll();
    const std::string a = answer;
    if (a != "y\n" && a != "Y\n" && a != "yes\n" && a != "YES\n" && a != "Yes\n") {
        std::fprintf(stderr, "qor: nothing was written\n");
        run_exit(EXIT_OK);
    }
}

bool progress_shown(const Options& o) { return console_error_is_terminal() && !o.quiet; }

Card read_directory(bool titles) {
    Card card = formatted_card();
    for (unsigned b = FIRST_DATA_BLOCK; b <= LAST_DATA_BLOCK; ++b) {
        read_frame(directory_address(static_cast<std::uint8_t>(b)));
        std::memcpy(card.image.data() + b * FRAME_BYTES, frame_buffer, FRAME_BYTES);
    }
    for (unsigned b = FIRST_DATA_BLOCK; titles && b <= LAST_DATA_BLOCK; ++b) {
        if (card_frame(card, b)[DIR_STATE] != DIR_TOP) continue;
        read_frame(block_frame_address(static_cast<std::uint8_t>(b), 0));
        std::memcpy(card.image.data() + b * BLOCK_BYTES, frame_buffer, FRAME_BYTES);
    }
    return card;
}

void check_directory_digest(const Options& o) {
    if (o.if_directory.empty()) return;
    const Card directory = read_directory(false);
    const std::string now = directory_digest(directory.image.data());
    if (now == o.if_directory) return;
    progress_end();
    std::fprintf(stderr,
                 "qor: the card changed since the page read it; read it again (its directory's digest is %s now, "
                 "not %s); nothing was written\n",
                 now.c_str(), o.if_directory.c_str());
    run_exit(EXIT_SETUP);
}

namespace {

// A block that is not a save's first but one of its others is refused
// naming the save it belongs to; the dialogue's own check says the rest.
void check_first_block(std::uint8_t b) {
    read_frame(directory_address(b));
    const std::uint8_t state = frame_buffer[DIR_STATE];
    if (state != DIR_MIDDLE && state != DIR_LAST) return;
    const Card directory = read_directory(false);
    for (unsigned first = FIRST_DATA_BLOCK; first <= LAST_DATA_BLOCK; ++first) {
        if (card_frame(directory, first)[DIR_STATE] != DIR_TOP) continue;
        std::vector<std::uint8_t> blocks;
        chain_walk(directory.image.data(), BLOCKS, static_cast<std::uint8_t>(first), &blocks);
        for (std::size_t k = 1; k < blocks.size(); ++k) {
            if (blocks[k] != b) continue;
            refuse("block " + std::to_string(b),
                   "not a save's first block: it is block " + std::to_string(k + 1) + " of " +
                       directory_name(card_frame(directory, first)) + ", which begins at block " +
                       std::to_string(first) + " (give that block or the name)",
                   EXIT_NOT_TOP);
        }
    }
}

}  // namespace

std::uint8_t find_block(const std::string& save) {
    const bool numeric = !save.empty() && save.find_first_not_of("0123456789") == std::string::npos;
    if (numeric) {
        const unsigned long n = save.size() > 2 ? 0 : std::strtoul(save.c_str(), nullptr, 10);
        if (n < FIRST_DATA_BLOCK || n > LAST_DATA_BLOCK) usage("SAVE is a first block 1 to 15 or a name, not " + save);
        check_first_block(static_cast<std::uint8_t>(n));
        return static_cast<std::uint8_t>(n);
    }
    const unsigned b = find_save(read_directory(false), save);
    if (b == 0) refuse(save, "no save of that name on the card", EXIT_NOT_TOP);
    return static_cast<std::uint8_t>(b);
}

Card read_whole_card(const Options& o) {
    Card card = formatted_card();
    progress_begin(CARD_FRAMES, progress_shown(o), "reading the card");
    for (unsigned b = 0; b < BLOCKS; ++b) {
        read_block(static_cast<std::uint8_t>(b));
        std::memcpy(card.image.data() + b * BLOCK_BYTES, block_buffer, BLOCK_BYTES);
    }
    progress_end();
    return card;
}

std::string card_link() {
    if (std::strcmp(link_session().backend->name, "sim") != 0) return link_chosen();
    const char* card = std::getenv("QOR_CARD");
    return "sim:" + host_absolute(card != nullptr && *card != '\0' ? card : "card.mcr");
}

std::string when_text(long long time) { return local_time_text(time, "%Y-%m-%d %H:%M:%S"); }
