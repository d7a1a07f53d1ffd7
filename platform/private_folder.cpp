#include "platform/private_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

PrivateFolder::~PrivateFolder() {
    if (!path.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
}

int PrivateFolder::Make(const std::string& prefix) {
    const char* base = getenv("TMPDIR");
    std::string pattern = base != nullptr && base[0] == '/' ? base : "/tmp";
    if (pattern.back() != '/') {
        pattern += '/';
    }
    pattern += prefix + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkdtemp makes the folder with mode 0700 and a name no other has.
    if (mkdtemp(name.data()) == nullptr) {
        return errno;
    }
    path = std::string(name.data()) + "/";
    return 0;
}
