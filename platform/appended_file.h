#pragma once

#include <string>
#include <string_view>

// Adds `line` and a line end to the end of the file at `path` (UTF-8), made
// when missing, whole or not at all: under an exclusive lock on the file that
// every appender takes (flock; on Windows LockFileEx), so that lines that
// several processes add at once never mix and none is lost, and a write that
// the disk cannot take whole (full, or over a size limit) is cut back to where
// the file ended. A last line left without its end (by a program that died in
// the middle of it) is ended first. A link in the last component or anything
// but a regular file is refused and left as it is (kNotAPlainFile). 0,
// kNotAPlainFile or the system's error.
int AppendLine(const std::string& path, std::string_view line);
