/*
 * Converts between UTF-8 strings and paths by copying the bytes through std::u8string, which the
 * library reads as UTF-8.
 */
#include "platform/utf8_path.h"

std::filesystem::path PathFromUtf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}
