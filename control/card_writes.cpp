// The verbs that write the card: restore, import, delete and format, each
// asked first and run inside a journal (control/journal_verbs.h), through
// the dialogue's own commands where one does the work.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/shared.h"
#include "card/block.h"
#include "card/chain.h"
#include "card/layout.h"
#include "commands/common.h"
#include "commands/import_plan.h"
#include "commands/soft_delete.h"
#include "commands/soft_import.h"
#include "control/card_verbs.h"
#include "control/journal_verbs.h"
#include "control/library.h"
#include "control/verb_tools.h"
#include "host/files.h"
#include "host/terminal.h"
#include "link/frame.h"
#include "saves/formats.h"
#include "saves/games.h"
#include "saves/info.h"
#include "saves/save_file.h"
#include "saves/soft_file.h"

namespace {

// A save file (or, with --save, one save of a card file): read and judged
// as qor-save judges it, and given as the soft file command 1 would write
// for it. A refusal says what the file is and how it goes on a card.
Bytes soft_of(const std::string& file, const Options& o) {
    SaveFile read;
    SaveFileFault fault = save_file_open(file, &read);
    const Format* format = read.format;
    if (fault == SAVE_FILE_OK && format->kind == FORMAT_SAVE) {
        if (!o.save.empty()) usage("--save takes a save off a card file; " + file + " is one save");
        if (!o.as.empty() && format != &FORMAT_RAW_SAVE) {
            usage("--as names a raw save (a save's bytes alone); " + file + " is a " + format->title +
                  ", which carries its name");
        }
    }
    if (fault == SAVE_FILE_OK) fault = save_file_save(o.save, o.as, &read);
    const Save& save = read.save;
    if (fault == SAVE_FILE_FAULTY && format == &FORMAT_RAW_SAVE && !save.name_fault.empty()) {
        refuse(file,
               "a raw save of " + std::to_string(save_blocks(save)) + (save_blocks(save) == 1 ? " block" : " blocks") +
                   " (a save's bytes alone) whose file name is no save's name: qor import --as NAME " + file +
                   " imports it, NAME a save's name such as BESLES-01234GAME",
               EXIT_FILE_OPEN);
    }
    switch (fault) {
        case SAVE_FILE_OK: break;
        case SAVE_FILE_UNREADABLE:
        case SAVE_FILE_BROKEN:
        case SAVE_FILE_LONG_NAME: refuse(file, read.why, EXIT_FILE_OPEN);
        case SAVE_FILE_UNKNOWN: refuse(file, "not a save or card of a known format", EXIT_FILE_OPEN);
        case SAVE_FILE_WHOLE_CARD:
            refuse(file,
                   std::string("a whole card (") + format->title + "), not one save: qor import --save N " + file +
                       " takes the save whose first block is N (qor-save info lists them), qor restore " + file +
                       " puts the whole card on",
                   EXIT_FILE_OPEN);
        case SAVE_FILE_CHOICE: usage(read.why);
        case SAVE_FILE_FAULTY: refuse(file, "a broken save: " + read.why + "; nothing was written", EXIT_FILE_OPEN);
    }
    Bytes soft;
    FORMAT_SOFT.write_save(save, &soft);
    Save check;
    std::string error;
    if (!FORMAT_SOFT.read_save(soft, file, &check, &error)) refuse(file, error, EXIT_FILE_OPEN);
    return soft;
}

// What the imports will do with the card's blocks, before any is written:
// each is planned as Write One Soft plans it, on the directory as the
// imports before it leave it.
std::string blocks_words(unsigned n) { return std::to_string(n) + (n == 1 ? " block" : " blocks"); }

void plan_imports(const std::vector<std::string>& files, const std::vector<Bytes>& softs) {
    Card card = read_directory(false);
    std::uint8_t* directory = card.image.data();
    unsigned batch = 0;
    for (const Bytes& soft : softs) batch += static_cast<unsigned>(soft.size() / SOFT_RECORD_SIZE);
    const unsigned free_before = card_free_blocks(card);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const ImportPlan plan = plan_import(directory, softs[i].data());
        const unsigned needed = static_cast<unsigned>(softs[i].size() / SOFT_RECORD_SIZE);
        if (needed > plan.free_count) {
            const std::string whole = files.size() == 1 ? ""
                                                        : " (the " + std::to_string(files.size()) + " files need " +
                                                              blocks_words(batch) + " in all, the card has " +
                                                              std::to_string(free_before) + " free)";
            refuse(files[i],
                   "needs " + blocks_words(needed) + ", the card has " + std::to_string(plan.free_count) +
                       " free for it" + whole + "; nothing was written",
                   EXIT_NO_FREE_BLOCK);
        }
        for (unsigned k = 0; k < plan.freeing_count; ++k)
            directory[plan.freeing[k] * FRAME_BYTES + DIR_STATE] = DIR_FREE;
        for (unsigned k = 0; k < needed; ++k) {
            std::uint8_t* frame = directory + plan.targets[k] * FRAME_BYTES;
            std::memcpy(frame, softs[i].data() + k * SOFT_RECORD_SIZE, FRAME_BYTES);
            const bool last = k + 1 == needed;
            soft_record_to_card(frame, last, last ? BLOCKS : plan.targets[k + 1]);
        }
    }
}

}  // namespace

int verb_restore(const Options& o) {
    std::string file = o.operands[0];
    Bytes bytes;
    std::string error;
    // A library backup by its number or name, as history lists it, where
    // no file of that name is here.
    std::string backup;
    if (file == "-") {
        // A card from standard input, as another run's backup - gives it.
        if (console_input_is_terminal()) usage("restore - reads the card from standard input, which is a terminal");
        bytes = read_standard_input();
        file = "standard input";
    } else if (!read_whole_file(file, &bytes, &error) && library_backup_named(file, &backup)) {
        std::fprintf(stderr, "qor: restore: the library's backup %s\n", backup.c_str());
        file = backup;
    }
    if (bytes.empty()) bytes = read_whole(file);
    const Format* format = format_of_content(bytes);
    if (format != nullptr && format->kind == FORMAT_SAVE) {
        refuse(file,
               std::string("one save (") + format->title + "), not a card: qor import " + file +
                   " puts it on the card beside the others",
               EXIT_FILE_OPEN);
    }
    if (format == nullptr) refuse(file, "not a card of a known format", EXIT_FILE_OPEN);
    Card card;
    if (!format->read_card(bytes, &card, &error)) refuse(file, error, EXIT_FILE_OPEN);
    confirm_card_write(o, "restore " + file + " onto the whole card");
    unsigned written = 0;
    // Planned, every frame is written (instantly: nothing reaches the card
    // yet); the journal then reads the card and writes what differs.
    // --changed reads the card while planning, and counts what differs.
    journaled(o, [&] {
        progress_begin(CARD_FRAMES, progress_shown(o) && o.changed, "reading the card");
        if (!o.changed) {
            for (unsigned b = 0; b < BLOCKS; ++b) {
                std::memcpy(block_buffer, card.image.data() + b * BLOCK_BYTES, BLOCK_BYTES);
                write_block(static_cast<std::uint8_t>(b));
            }
            written = CARD_FRAMES;
        } else {
            for (unsigned a = 0; a < CARD_FRAMES; ++a) {
                read_frame(static_cast<FrameAddress>(a));
                const std::uint8_t* want = card.image.data() + a * FRAME_BYTES;
                if (std::memcmp(frame_buffer, want, FRAME_BYTES) != 0) {
                    std::memcpy(frame_buffer, want, FRAME_BYTES);
                    write_frame(static_cast<FrameAddress>(a));
                    ++written;
                }
                progress_frame();
            }
        }
        progress_end();
    });
    if (o.changed) std::printf("wrote %u of %u frames\n", written, CARD_FRAMES);
    return EXIT_OK;
}

int verb_import(const Options& o) {
    std::vector<Bytes> softs;
    for (const std::string& file : o.operands) softs.push_back(soft_of(file, o));
    confirm_card_write(o, o.operands.size() == 1
                              ? "import " + o.operands[0] + " onto the card"
                              : "import " + std::to_string(o.operands.size()) + " saves onto the card");
    plan_imports(o.operands, softs);
    unsigned frames = 0;
    for (const Bytes& soft : softs) frames += static_cast<unsigned>(soft.size() / SOFT_RECORD_SIZE * FRAMES_PER_BLOCK);
    journaled(o, [&] {
        progress_begin(frames, false);  // planned: the journal shows the card's reading and writing
        for (const Bytes& soft : softs) {
            input_from_memory(&soft);
            import_soft();
            input_from_memory(nullptr);
        }
        progress_end();
    });
    return EXIT_OK;
}

int verb_delete(const Options& o) {
    const std::uint8_t b = find_block(o.operands[0]);
    if (!o.yes) {
        // The question names the save and its title (both read once: the
        // delete's plan knows them then).
        read_frame(directory_address(b));
        const std::string name = directory_name(frame_buffer);
        read_frame(block_frame_address(b, 0));
        Save titled;
        titled.frames.emplace_back();
        titled.data.assign(frame_buffer, frame_buffer + BLOCK_BYTES / FRAMES_PER_BLOCK);
        titled.data.resize(BLOCK_BYTES, 0);
        const std::string title = text_as_utf8(reinterpret_cast<const std::uint8_t*>(save_title_bytes(titled).data()),
                                               save_title_bytes(titled).size());
        confirm_card_write(o, "delete " + name + (title.empty() ? "" : " (" + title + ")") + ", the save at block " +
                                  std::to_string(b) + ": its blocks are zeroed and freed");
    }
    journaled(o, [&] {
        progress_begin(0, false);
        kill_soft(b);
    });
    return EXIT_OK;
}

namespace {

// The console deletes a save by its directory frames' states alone: 0xA1
// its first block, 0xA2 a middle one, 0xA3 its last; links, names and
// data stay. Its blocks, first to last, where its chain is whole and no
// block has been taken by another save or freed since; else the run ends
// naming the block.
std::vector<std::uint8_t> deleted_chain(const Card& directory, std::uint8_t first, const std::string& what) {
    std::vector<std::uint8_t> blocks;
    std::uint8_t b = first;
    const std::uint8_t* top = card_frame(directory, first);
    const auto sized = static_cast<unsigned>(directory_size(top) / BLOCK_BYTES);
    while (true) {
        const std::uint8_t state = card_frame(directory, b)[DIR_STATE];
        const std::uint8_t want = blocks.empty() ? DIR_DELETED_TOP : DIR_DELETED_MIDDLE;
        const bool last = card_frame(directory, b)[DIR_LINK] == LINK_NONE;
        if (state != want && !(last && !blocks.empty() && state == DIR_DELETED_LAST)) {
            refuse(what,
                   "block " + std::to_string(b) + " of the deleted save was " +
                       ((state & DIR_STATE_GROUP) == DIR_FREE ? "freed" : "taken by another save") +
                       " since: it cannot be brought back; nothing was written",
                   EXIT_BAD_CHAIN);
        }
        blocks.push_back(b);
        if (last) break;
        std::uint8_t next = 0;
        if (chain_step(card_frame(directory, b)[DIR_LINK], nullptr, &next) != CHAIN_ON ||
            blocks.size() >= LAST_DATA_BLOCK) {
            refuse(what,
                   "the deleted save's chain of blocks is broken after block " + std::to_string(b) +
                       "; nothing was written",
                   EXIT_BAD_CHAIN);
        }
        for (const std::uint8_t c : blocks) {
            if (c == next)
                refuse(what,
                       "the deleted save's chain runs back into block " + std::to_string(c) + "; nothing was written",
                       EXIT_BAD_CHAIN);
        }
        b = next;
    }
    if (sized != 0 && sized != blocks.size()) {
        refuse(what,
               "the deleted save says " + std::to_string(sized) + " blocks and its chain has " +
                   std::to_string(blocks.size()) + "; nothing was written",
               EXIT_BAD_CHAIN);
    }
    return blocks;
}

}  // namespace

// undelete SAVE: a save the console deleted (by its first block, or its
// name), brought back by its directory frames' states, journaled.
int verb_undelete(const Options& o) {
    const Card directory = read_directory(false);
    const std::string& what = o.operands[0];
    std::uint8_t first = 0;
    for (unsigned b = FIRST_DATA_BLOCK; b <= LAST_DATA_BLOCK; ++b) {
        const std::uint8_t* frame = card_frame(directory, b);
        if (frame[DIR_STATE] != DIR_DELETED_TOP) continue;
        if (what == std::to_string(b) || what == directory_name(frame)) first = static_cast<std::uint8_t>(b);
    }
    if (first == 0) refuse(what, "no deleted save's first block of that number or name", EXIT_NOT_TOP);
    const std::vector<std::uint8_t> blocks = deleted_chain(directory, first, what);
    const std::string name = directory_name(card_frame(directory, first));
    confirm_card_write(o, "bring back the deleted save " + name + " on block" + (blocks.size() == 1 ? " " : "s ") +
                              std::to_string(first));
    journaled(o, [&] {
        for (std::size_t k = 0; k < blocks.size(); ++k) {
            std::memcpy(frame_buffer, card_frame(directory, blocks[k]), FRAME_BYTES);
            frame_buffer[DIR_STATE] = k == 0 ? DIR_TOP : k + 1 == blocks.size() ? DIR_LAST : DIR_MIDDLE;
            frame_buffer[FRAME_CHECKSUM] = frame_checksum(frame_buffer);
            write_frame(directory_address(blocks[k]));
        }
    });
    std::fprintf(stderr, "qor: %s is back on block%s", name.c_str(), blocks.size() == 1 ? "" : "s");
    for (const std::uint8_t b : blocks) std::fprintf(stderr, " %u", b);
    std::fprintf(stderr, "\n");
    return EXIT_OK;
}

int verb_format(const Options& o) {
    confirm_card_write(o, "format the card: every save on it is lost");
    journaled(o, [&] {
        progress_begin(CARD_FRAMES, false);  // planned: the journal shows the card's reading and writing
        clear_blocks();
        write_frame(0);
        progress_end();
    });
    return EXIT_OK;
}
