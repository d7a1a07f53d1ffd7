#pragma once

#include <string>

// Readers of one line of tarvik-cli --json output: flat objects of strings,
// numbers and booleans.

// The value of "key", unescaped; empty when absent.
std::string JsonText(const std::string& line, const std::string& key);
// The value of "key" as a number; -1 when absent.
int JsonInt(const std::string& line, const std::string& key);
