#pragma once

#include <string>
#include <vector>

// Every entry of `directory`, in the directory's own listing order, whose name
// matches the shell wildcard `pattern` (fnmatch rules on Linux; on Windows `*`
// and `?` without regard to case, as the system compares names). Names are
// UTF-8. Sub-directories never match: a firmware file is a plain file. Empty when nothing matches or the
// directory cannot be listed. The caller chooses among them: the listing order
// depends on the file system.
std::vector<std::string> FindMatchingFiles(const std::string& directory, const char* pattern);
