#pragma once

#include <string>

// Directory of the running executable, ending in "/", or empty when the
// executable's path cannot be read (file names are then relative to the
// current directory).
std::string ExecutableDirectory();
