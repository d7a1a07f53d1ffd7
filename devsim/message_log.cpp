/*
 * Writes events as flushed text lines to an optional file and renders bytes as uppercase hex.
 */
#include "devsim/message_log.h"

bool MessageLog::Open(const std::string& path) {
    file.reset(std::fopen(path.c_str(), "we"));
    return file != nullptr;
}

void MessageLog::Line(const std::string& text) {
    if (!file) {
        return;
    }
    std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), file.get());
    // Flushing after every line lets a reader following the file see each event as it happens.
    std::fflush(file.get());
}

std::string MessageLog::Hex(const std::vector<uint8_t>& bytes, const char* separator) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t byte : bytes) {
        // The separator goes only between bytes, so {0x2D, 0x03} gives "2D 03" with nothing
        // trailing.
        if (!text.empty()) {
            text += separator;
        }
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}
