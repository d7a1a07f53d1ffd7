#pragma once

#include <cstdint>
#include <string>

// A JSON object built field by field and written as one line: tarvik-cli's
// --json notifications and the update history share it. Text that is not
// valid UTF-8 (a file name in another encoding) gets U+FFFD for each bad byte,
// so that every line stays valid JSON.
class JsonLine {
public:
    JsonLine& Add(const char* key, const std::string& value);
    JsonLine& Add(const char* key, const char* value) { return Add(key, std::string(value)); }
    JsonLine& Add(const char* key, int value);
    JsonLine& Add(const char* key, bool value);
    JsonLine& AddSize(const char* key, uint64_t value);
    // A field whose value is already JSON text (an object, or one read back).
    JsonLine& AddRaw(const char* key, const std::string& json);
    std::string Text() const { return "{" + fields + "}"; }

private:
    void Key(const char* key);
    std::string fields;
};

std::string JsonQuote(const std::string& text);
