#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// tarvik-cli --history: the recorded updates at `path`, oldest first, as a
// table, or with `json` the lines as they are. Returns the exit status: 0,
// also when nothing is recorded yet; 1 when the history cannot be read (a
// link, a folder, a FIFO), which is said on `err`.
int PrintHistory(const std::string& path, bool json, std::string_view language, FILE* out,
                 FILE* err);
