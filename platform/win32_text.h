#pragma once

#include <string>
#include <string_view>

// The program keeps text and paths in UTF-8; the system's wide interfaces take
// UTF-16. Every path handed to the system goes through here, so that a folder
// with characters outside ASCII works. Invalid sequences become U+FFFD.
std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);
