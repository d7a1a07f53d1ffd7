#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The program holds paths as UTF-8 strings. The standard library reads a plain
// string as the system's code page, which on Windows is not UTF-8: every path
// handed to std::filesystem or a file stream goes through here, so that a
// folder with characters outside ASCII works on every system.
std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string Utf8FromPath(const std::filesystem::path& path);
