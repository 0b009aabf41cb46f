// What the web page shows of the card between operations: the saves as
// `qor list --json --icons` gave them, each icon as a picture, the notices
// the verb printed (a cut-off write, say), and whether the reading failed.
#pragma once

#include <string>
#include <vector>

#include "saves/icon.h"
#include "saves/model.h"

struct ViewedSave {
    unsigned block = 0;
    unsigned blocks = 0;
    std::string name;
    std::string json;  // the save's object as list --json gives it
    bool has_icon = false;
    Icon icon;
    Bytes gif;
    Bytes png;
};

struct CardView {
    bool read = false;     // a listing has come
    std::string failed;    // why the last reading failed, if it did
    bool no_card = false;  // ... because no card answered
    std::string link;      // the link the verbs run on, for "no card in the reader"
    std::vector<ViewedSave> saves;
    std::vector<std::string> blocks;  // each other block's object (free, part, deleted, orphan, unknown)
    std::string history;              // where the card stands on its history (undo, redo, cut off)
    std::string directory;            // the directory's digest, which every write from the page carries
    std::string probe;                // what qor probe --json said of the card, since it was put in
    std::vector<std::string> notices;
    unsigned generation = 0;
};

// A verb's output as its lines: without their line feeds, each as a
// terminal would leave it after its last carriage return, the empty ones
// dropped.
std::vector<std::string> text_lines(const std::string& text);
// The view from list --json --icons --blocks's lines; false with *error
// for a line that is no save's, block's, history's or digest's object.
bool card_view_from_listing(const std::string& listing, CardView* view, std::string* error);
// The page's JSON of the view: {"read":..,"failed":..,"no_card":..,
// "link":..,"generation":..,"notices":[..],"cut_off":..,"directory":..,
// "history":{..},"saves":[each save's list --json object,
// "icon":true/false],"blocks":[..],"save_formats":[..],"card_formats":[..]};
// "cut_off" where a notice says a write verb on this card was cut off (the
// page then offers to resume it or undo it).
std::string card_view_json(const CardView& view);
