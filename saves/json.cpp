// The command line's JSON, through nlohmann-json.
#include "saves/json.h"

#include <nlohmann/json.hpp>

#include "host/terminal.h"

namespace {

std::string card_text_utf8(const std::string& bytes) {
    return text_as_utf8(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

JsonField json_text(const std::string& key, const std::string& text) { return {key, JsonField::TEXT, text, 0, {}}; }
JsonField json_card_text(const std::string& key, const std::string& bytes) {
    return {key, JsonField::CARD_TEXT, bytes, 0, {}};
}
JsonField json_number(const std::string& key, long long number) { return {key, JsonField::NUMBER, "", number, {}}; }
JsonField json_flag(const std::string& key, bool yes) { return {key, JsonField::FLAG, "", yes ? 1 : 0, {}}; }
JsonField json_texts(const std::string& key, const std::vector<std::string>& texts) {
    return {key, JsonField::TEXTS, "", 0, texts};
}
JsonField json_card_texts(const std::string& key, const std::vector<std::string>& texts) {
    return {key, JsonField::CARD_TEXTS, "", 0, texts};
}
JsonField json_raw(const std::string& key, const std::string& json) { return {key, JsonField::JSON, json, 0, {}}; }

std::string json_object(const std::vector<JsonField>& fields) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const JsonField& f : fields) {
        switch (f.kind) {
            case JsonField::TEXT: object[f.key] = f.text; break;
            case JsonField::CARD_TEXT: object[f.key] = card_text_utf8(f.text); break;
            case JsonField::NUMBER: object[f.key] = f.number; break;
            case JsonField::FLAG: object[f.key] = f.number != 0; break;
            case JsonField::TEXTS: object[f.key] = f.texts; break;
            case JsonField::CARD_TEXTS: {
                nlohmann::ordered_json list = nlohmann::ordered_json::array();
                for (const std::string& t : f.texts) list.push_back(card_text_utf8(t));
                object[f.key] = list;
                break;
            }
            case JsonField::JSON: object[f.key] = nlohmann::ordered_json::parse(f.text); break;
        }
    }
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
