// The card's view for the page, from the listing verb's own JSON lines.
#include "web/card_view.h"

#include <nlohmann/json.hpp>

#include "base/hex.h"
#include "pictures/pictures.h"
#include "saves/formats.h"
#include "web/guard.h"

namespace {

// Turns the text a verb printed into the page's view of the card, and that view into JSON.
// text_lines cuts the output into lines, card_view_from_listing makes each line a save with its
// pictures drawn ahead, and card_view_json writes the kept objects out again with a yes or no in
// place of the icon. No lock is taken here, so a caller that shares a CardView between threads
// must hold its own.
constexpr unsigned ICON_SCALE = 1;
// What every verb says on a card whose last write verb was cut off.
constexpr const char* CUT_OFF_WORDS = "was cut off";

}  // namespace

std::vector<std::string> text_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        const std::size_t cr = line.rfind('\r');
        // Keeps what follows the last carriage return: "10%\r20%" gives "20%", and a line that
        // ends in "\r" becomes empty and is dropped.
        if (cr != std::string::npos) line = line.substr(cr + 1);
        if (!line.empty()) lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

bool card_view_from_listing(const std::string& listing, CardView* view, std::string* error) {
    std::vector<ViewedSave> saves;
    std::vector<std::string> blocks;
    std::string history = "{}";
    std::string directory;
    for (const std::string& line : text_lines(listing)) {
        const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        const bool numbered = object.is_object() && object.contains("block") && object["block"].is_number_unsigned();
        if (object.is_object() && object.contains("directory") && object["directory"].is_string()) {
            directory = object["directory"].get<std::string>();
            continue;
        }
        if (object.is_object() && object.contains("history") && object["history"].is_object()) {
            history = object["history"].dump();
            continue;
        }
        if (numbered && object.contains("state") && object["state"].is_string()) {
            blocks.push_back(object.dump());
            continue;
        }
        if (!numbered || !object.contains("blocks") || !object["blocks"].is_number_unsigned() ||
            !object.contains("name") || !object["name"].is_string()) {
            *error = "the listing gave a line that is no save: " + line.substr(0, 80);
            return false;
        }
        ViewedSave save;
        save.block = object["block"].get<unsigned>();
        save.blocks = object["blocks"].get<unsigned>();
        save.name = object["name"].get<std::string>();
        nlohmann::json shown = object;
        Save frames;
        if (object.contains("icon") && object["icon"].is_string() &&
            bytes_of_hex(object["icon"].get<std::string>(), &frames.data)) {
            std::string why;
            save.has_icon = save_icon(frames, &save.icon);
            if (save.has_icon && pictures_have_gif()) icon_gif(save.icon, ICON_SCALE, &save.gif, &why);
            if (save.has_icon && pictures_have_png()) icon_png(save.icon, ICON_SCALE, &save.png, &why);
        }
        shown.erase("icon");
        save.json = shown.dump();
        saves.push_back(std::move(save));
    }
    view->saves = std::move(saves);
    view->blocks = std::move(blocks);
    view->history = history;
    view->directory = directory;
    view->read = true;
    view->no_card = false;
    view->failed.clear();
    return true;
}

std::string card_view_json(const CardView& view) {
    nlohmann::json out;
    out["read"] = view.read;
    out["failed"] = view.failed;
    out["no_card"] = view.no_card;
    out["link"] = view.link;
    out["directory"] = view.directory;
    out["probe"] = view.probe.empty() ? nlohmann::json() : nlohmann::json::parse(view.probe, nullptr, false);
    out["history"] = nlohmann::json::parse(view.history.empty() ? "{}" : view.history, nullptr, false);
    out["generation"] = view.generation;
    out["notices"] = view.notices;
    bool cut_off = false;
    for (const std::string& n : view.notices) cut_off = cut_off || n.find(CUT_OFF_WORDS) != std::string::npos;
    out["cut_off"] = cut_off;
    // The formats a save and the card download in, from the formats' table.
    for (const auto& [key, kind] : {std::pair{"save_formats", FORMAT_SAVE}, std::pair{"card_formats", FORMAT_CARD}}) {
        out[key] = nlohmann::json::array();
        for (const Format* f : formats_written(kind))
            out[key].push_back({{"format", web_format_word(*f)}, {"title", f->title}});
    }
    out["saves"] = nlohmann::json::array();
    for (const ViewedSave& s : view.saves) {
        nlohmann::json save = nlohmann::json::parse(s.json);
        save["icon"] = s.has_icon;
        out["saves"].push_back(save);
    }
    out["blocks"] = nlohmann::json::array();
    for (const std::string& b : view.blocks) out["blocks"].push_back(nlohmann::json::parse(b));
    return out.dump();
}
