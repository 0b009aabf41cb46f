// JSON written through nlohmann-json behind a face of the standard library
// alone, for the units that may use nothing else (the command line's): one
// object a line, its fields in the order given, each a text (a host's, as
// it is, or a card's bytes, shown as UTF-8 by the display rules), a
// number, a yes or no, a list of texts, or JSON made elsewhere.
#pragma once

#include <string>
#include <vector>

struct JsonField {
    enum Kind { TEXT, CARD_TEXT, NUMBER, FLAG, TEXTS, CARD_TEXTS, JSON };
    std::string key;
    Kind kind;
    std::string text;  // TEXT, CARD_TEXT, JSON
    long long number = 0;
    std::vector<std::string> texts;  // TEXTS, CARD_TEXTS
};

JsonField json_text(const std::string& key, const std::string& text);
JsonField json_card_text(const std::string& key, const std::string& bytes);
JsonField json_number(const std::string& key, long long number);
JsonField json_flag(const std::string& key, bool yes);
JsonField json_texts(const std::string& key, const std::vector<std::string>& texts);
JsonField json_card_texts(const std::string& key, const std::vector<std::string>& texts);
JsonField json_raw(const std::string& key, const std::string& json);

// The object, on one line without its line feed.
std::string json_object(const std::vector<JsonField>& fields);
