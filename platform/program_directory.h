#pragma once

#include <string>

// The path of the running program's executable (UTF-8); empty when the system
// does not tell.
std::string ExecutablePath();

// Directory of the running executable, ending in the system's separator ("/"
// on Linux, a backslash on Windows), or empty when the executable's path
// cannot be read (file names are then relative to the current directory).
// UTF-8.
std::string ExecutableDirectory();

// `directory` ending in a separator, so that a file name can follow: the
// system's separator is added unless one already ends it (Windows takes a
// backslash and "/"). Empty stays empty.
std::string WithTrailingSeparator(std::string directory);
