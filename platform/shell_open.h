#pragma once

#include <string>

// Opens `path` (UTF-8) with the program the user's system shows such files
// with (the shell's "open" verb); never through a command interpreter. False
// when no program took it.
bool OpenWithShell(const std::string& path);
