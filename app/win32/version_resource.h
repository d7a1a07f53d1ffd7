#pragma once

#include <optional>
#include <string>

// The "FileVersion" text of the running program's version resource, from the
// string block of the translation that best fits the user's language; nothing
// when the program has no version resource.
std::optional<std::string> ProgramFileVersion();
