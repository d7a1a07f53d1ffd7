#pragma once

#include <string>

#include "tests/fuzz/fuzz_check.h"

// Text that reaches a terminal or a log line holds no control character: no
// C0 but the line end where one is allowed, no DEL, no C1 as UTF-8, and no
// control of the text's direction (U+202A to U+202E, U+2066 to U+2069).
inline void CheckShownSafely(const std::string& text, bool lineEndsAllowed) {
    for (size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        FUZZ_CHECK(byte >= 0x20 || (lineEndsAllowed && byte == '\n'));
        FUZZ_CHECK(byte != 0x7F);
        if (byte == 0xC2 && at + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[at + 1]);
            FUZZ_CHECK(next < 0x80 || next > 0x9F);
        }
        if (byte == 0xE2 && at + 2 < text.size()) {
            const auto second = static_cast<unsigned char>(text[at + 1]);
            const auto third = static_cast<unsigned char>(text[at + 2]);
            FUZZ_CHECK(!(second == 0x80 && third >= 0xAA && third <= 0xAE));
            FUZZ_CHECK(!(second == 0x81 && third >= 0xA6 && third <= 0xA9));
        }
    }
}
