/*
 * Creates a temporary folder, points TARVIK_DOSDEVICES at it for the object's lifetime, and fills
 * it with comN symlinks.
 */
#include "tests/support/port_map.h"

#include <filesystem>
#include <system_error>

// Members are built in declaration order: folder first, then path without its trailing '/', then
// the variable that points at path.
PortMap::PortMap()
    : path(folder.Path().substr(0, folder.Path().size() - 1)),
      variable("TARVIK_DOSDEVICES", path.c_str()) {}

bool PortMap::Map(int number, const std::string& target) const {
    const std::filesystem::path link = path + "/com" + std::to_string(number);
    std::error_code error;
    std::filesystem::remove(link, error);
    // remove tolerates a missing link, and create_symlink resets error on success, so the result
    // reflects only the new link, whose target need not exist.
    std::filesystem::create_symlink(target, link, error);
    return !error;
}
