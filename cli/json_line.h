#pragma once

#include <string>

// A JSON object built field by field and written as one line.
class JsonLine {
public:
    JsonLine& Add(const char* key, const std::string& value);
    JsonLine& Add(const char* key, const char* value) { return Add(key, std::string(value)); }
    JsonLine& Add(const char* key, int value);
    JsonLine& Add(const char* key, bool value);
    std::string Text() const { return "{" + fields + "}"; }

private:
    void Key(const char* key);
    std::string fields;
};

std::string JsonQuote(const std::string& text);
