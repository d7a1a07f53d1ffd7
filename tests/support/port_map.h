#pragma once

#include <string>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

// A private port-map folder, made this process's folder through TARVIK_DOSDEVICES
// for as long as it lives, in which a test gives COM numbers to devices of its own.
class PortMap {
public:
    PortMap();
    PortMap(const PortMap&) = delete;
    PortMap& operator=(const PortMap&) = delete;

    // The folder as TARVIK_DOSDEVICES names it, without a trailing '/'.
    const std::string& Path() const { return path; }

    // Makes "comN" a link to `target`, replacing one that was there.
    bool Map(int number, const std::string& target) const;

private:
    TempFolder folder{"tarvik-portmap"};
    std::string path;
    ScopedEnv variable;
};
