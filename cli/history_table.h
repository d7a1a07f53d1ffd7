#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// tarvik-cli --history: the recorded updates at `path`, oldest first, as a
// table, or with `json` the lines as they are. Returns the exit status: 0,
// also when nothing is recorded yet.
int PrintHistory(const std::string& path, bool json, std::string_view language, FILE* out,
                 FILE* err);
