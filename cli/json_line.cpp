/*
 * Builds one-line JSON objects. JsonQuote turns text into a JSON string literal. Each Add appends
 * a quoted key, a colon and the value to `fields`, with a comma before every field but the first,
 * so Text only has to add the braces.
 */
#include "cli/json_line.h"

#include <cstdio>

std::string JsonQuote(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                quoted += "\\\"";
                break;
            case '\\':
                quoted += "\\\\";
                break;
            case '\n':
                quoted += "\\n";
                break;
            case '\r':
                quoted += "\\r";
                break;
            case '\t':
                quoted += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
                    quoted += escaped;
                } else {
                    quoted += c;
                }
        }
    }
    return quoted + "\"";
}

void JsonLine::Key(const char* key) {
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
