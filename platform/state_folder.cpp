/*
 * Finds and creates the user's state folder following the XDG base directory rules, and checks
 * whether a folder allows new files. Environment values count only when they are absolute paths,
 * and folders are made with mode 0700.
 */
#include "platform/state_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

constexpr mode_t kPrivateFolderMode = 0700;

std::string AbsoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

// Makes `folder` and whatever is missing above it; the folders are the
// user's own, as the XDG base directories ask.
bool MakeFolders(const std::string& folder) {
    // Makes each prefix that ends before a slash, then the whole path: for /home/u/x it tries
    // /home, /home/u and /home/u/x, and accepts those that already exist.
    for (std::size_t at = 1; at <= folder.size(); ++at) {
        if (at == folder.size() || folder[at] == '/') {
            const std::string part = folder.substr(0, at);
            if (mkdir(part.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
                return false;
            }
        }
    }
    struct stat st {};
    // mkdir also reports EEXIST when a plain file has the name, so the final stat checks that a
    // folder is there.
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string UserStateFolder() {
    std::string base = AbsoluteEnv("XDG_STATE_HOME");
    if (base.empty()) {
        const std::string home = AbsoluteEnv("HOME");
        if (home.empty()) {
            return {};
        }
        base = home + "/.local/state";
    }
    const std::string folder = base + "/TarvikUpdater";
    return MakeFolders(folder) ? folder + "/" : std::string();
}

bool CanCreateFilesIn(const std::string& folder) {
    struct stat st {};
    // An empty folder means the current directory; adding entries needs both write and search
    // permission on the folder.
    const std::string path = folder.empty() ? std::string(".") : folder;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           access(path.c_str(), W_OK | X_OK) == 0;
}
