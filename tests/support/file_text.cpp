/*
 * Reads files whole for tests: ReadText in binary mode so nothing is translated, a stream that
 * failed to open yielding an empty result, and ReadLines with each line's '\n' removed.
 */
#include "tests/support/file_text.h"

#include <fstream>
#include <iterator>

std::string ReadText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    const std::string text = ReadText(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}
