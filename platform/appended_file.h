#pragma once

#include <string>
#include <string_view>

// Adds `line` and a line feed to the end of the file at `path` (UTF-8), made
// when missing, in one write to a file opened for appending only (O_APPEND;
// on Windows FILE_APPEND_DATA): lines that several processes add at once never
// mix within a line, and none is lost. A link in the last component or
// anything but a regular file is refused and left as it is. 0 or the system's
// error.
int AppendLine(const std::string& path, std::string_view line);
