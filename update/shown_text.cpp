#include "update/shown_text.h"

#include <cstdio>

namespace {

// The code point of the three UTF-8 bytes at `at` when they are E2 80 xx or
// E2 81 xx, else 0.
unsigned BidiControlAt(std::string_view text, size_t at) {
    if (at + 2 >= text.size() || static_cast<unsigned char>(text[at]) != 0xE2) {
        return 0;
    }
    const auto second = static_cast<unsigned char>(text[at + 1]);
    const auto third = static_cast<unsigned char>(text[at + 2]);
    if ((second != 0x80 && second != 0x81) || (third & 0xC0) != 0x80) {
        return 0;
    }
    return 0x2000u | ((second & 0x3Fu) << 6) | (third & 0x3Fu);
}

// The embeddings and overrides (U+202A to U+202E) and the isolates (U+2066
// to U+2069) reorder the text after them: a file name or a field could show
// as something else, or turn the rest of a table's line around.
bool IsBidiControl(std::string_view text, size_t at) {
    const unsigned code = BidiControlAt(text, at);
    return (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

std::string ShownSafely(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        char escape[8];
        if (byte == '\n') {
            shown += "\\n";
        } else if (byte == '\t') {
            shown += "\\t";
        } else if (byte == '\r') {
            shown += "\\r";
        } else if (byte < 0x20 || byte == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            shown += escape;
        } else if (byte == 0xC2 && at + 1 < text.size() &&
                   static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[at + 1]) <= 0x9F) {
            // U+0080 to U+009F: a terminal may take U+009B as the start of an
            // escape sequence.
            std::snprintf(escape, sizeof escape, "\\u%04x",
                          static_cast<unsigned char>(text[at + 1]));
            shown += escape;
            ++at;
        } else if (IsBidiControl(text, at)) {
            std::snprintf(escape, sizeof escape, "\\u%04x", BidiControlAt(text, at));
            shown += escape;
            at += 2;
        } else {
            shown += static_cast<char>(byte);
        }
    }
    return shown;
}
