/*
 * Lists one folder and keeps the names that match a wildcard and do not lead to a folder.
 */
#include "platform/find_first_file.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <memory>

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

bool IsDirectory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::vector<std::string> FindMatchingFiles(const std::string& directory, const char* pattern) {
    std::vector<std::string> names;
    const std::string listed = directory.empty() ? std::string(".") : directory;
    std::unique_ptr<DIR, DirCloser> dir(opendir(listed.c_str()));
    if (!dir) {
        return names;
    }
    while (const dirent* entry = readdir(dir.get())) {
        // With flags 0 a wildcard also matches a leading dot, so hidden files can be returned.
        if (fnmatch(pattern, entry->d_name, 0) != 0) {
            continue;
        }
        // stat follows links, so a link to a folder is skipped, while an entry that cannot be
        // examined, such as a broken link, is kept.
        if (IsDirectory(listed + "/" + entry->d_name)) {
            continue;
        }
        names.emplace_back(entry->d_name);
    }
    return names;
}
