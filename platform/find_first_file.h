#pragma once

#include <string>

// The first entry of `directory`, in the directory's own listing order, whose
// name matches the shell wildcard `pattern` (fnmatch rules). Sub-directories
// never match: a firmware file is a plain file. Returns false when nothing
// matches or the directory cannot be listed.
bool FindFirstFile(const std::string& directory, const char* pattern, std::string& name);
