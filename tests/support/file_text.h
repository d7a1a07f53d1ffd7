#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A whole file as it stands, byte for byte; empty when it cannot be read.
std::string ReadText(const std::string& path);
std::vector<uint8_t> ReadBytes(const std::string& path);
// The lines of a text file, as they stand; empty when it cannot be read.
std::vector<std::string> ReadLines(const std::string& path);
