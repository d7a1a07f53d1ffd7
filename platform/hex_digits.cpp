/*
 * Two lowercase digits per byte, high half first: {0x0A, 0xFF} gives "0aff".
 */
#include "platform/sha256.h"

std::string HexDigits(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}
