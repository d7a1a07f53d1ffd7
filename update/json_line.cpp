/*
 * Builds the comma-separated fields of one JSON object in `fields`: each Add writes its key
 * through Key, then its value. Strings are quoted by nlohmann::json, whose replace handler turns
 * invalid UTF-8 into U+FFFD instead of throwing. AddRaw inserts its text unchanged, so that text
 * must already be valid JSON.
 */
#include "update/json_line.h"

#include <nlohmann/json.hpp>

std::string JsonQuote(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void JsonLine::Key(const char* key) {
    // The comma goes only between fields, never before the first.
    if (!fields.empty()) {
        fields += ',';
    }
    fields += JsonQuote(key) + ':';
}

JsonLine& JsonLine::Add(const char* key, const std::string& value) {
    Key(key);
    fields += JsonQuote(value);
    return *this;
}

JsonLine& JsonLine::Add(const char* key, int value) {
    Key(key);
    fields += std::to_string(value);
    return *this;
}

JsonLine& JsonLine::Add(const char* key, bool value) {
    Key(key);
    fields += value ? "true" : "false";
    return *this;
}

JsonLine& JsonLine::AddSize(const char* key, uint64_t value) {
    Key(key);
    fields += std::to_string(value);
    return *this;
}

JsonLine& JsonLine::AddRaw(const char* key, const std::string& json) {
    Key(key);
    fields += json;
    return *this;
}
