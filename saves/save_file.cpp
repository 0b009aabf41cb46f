// One save read from a file, checked.
#include "saves/save_file.h"

SaveFileFault save_file_open(const std::string& path, SaveFile* file) {
    file->path = path;
    if (!read_whole_file(path, &file->bytes, &file->why)) return SAVE_FILE_UNREADABLE;
    file->format = format_of_content(file->bytes);
    return file->format == nullptr ? SAVE_FILE_UNKNOWN : SAVE_FILE_OK;
}

SaveFileFault save_file_save(const std::string& choice, const std::string& as, SaveFile* file) {
    const Format& format = *file->format;
    if (format.kind == FORMAT_CARD) {
        if (format.read_card == nullptr || !format.read_card(file->bytes, &file->card, &file->why))
            return SAVE_FILE_BROKEN;
        if (choice.empty()) return SAVE_FILE_WHOLE_CARD;
        unsigned first = 0;
        file->why = chosen_save(file->card, choice, file->path, &first);
        if (!file->why.empty()) return SAVE_FILE_CHOICE;
        if (!save_from_card(file->card, first, &file->save, &file->why)) return SAVE_FILE_BROKEN;
    } else {
        if (format.read_save == nullptr ||
            !format.read_save(file->bytes, as.empty() ? file->path : as, &file->save, &file->why))
            return SAVE_FILE_BROKEN;
        // A card's save was judged with the card; a save file's stands alone.
        const std::vector<std::string> faults = save_faults(file->save);
        if (!faults.empty()) {
            file->why = faults.front();
            return SAVE_FILE_FAULTY;
        }
    }
    if (save_name(file->save).size() > SAVE_NAME_CHARS) {
        file->why = "the save's name is longer than 20 characters";
        return SAVE_FILE_LONG_NAME;
    }
    return SAVE_FILE_OK;
}
