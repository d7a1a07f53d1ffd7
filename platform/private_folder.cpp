/*
 * Makes a private temporary folder and writes files into it. Make must succeed before WriteFile,
 * since WriteFile joins each name onto the path Make sets. The destructor removes the folder and
 * everything in it.
 */
#include "platform/private_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

PrivateFolder::~PrivateFolder() {
    // The folder is removed only after a successful Make; errors while removing are dropped, as a
    // destructor cannot report them.
    if (!path.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
}

int PrivateFolder::Make(const std::string& prefix) {
    const char* base = getenv("TMPDIR");
    // TMPDIR counts only when it is absolute; unset, empty or relative falls back to /tmp. Parent
    // is set before trying, so a failure can still name it.
    parent = base != nullptr && base[0] == '/' ? base : "/tmp";
    std::string pattern = parent;
    if (pattern.back() != '/') {
        pattern += '/';
    }
    pattern += prefix + "XXXXXX";
    // mkdtemp rewrites the six X in place, so it needs a writable, null-terminated copy: "/tmp/"
    // with prefix "fw-" gives "/tmp/fw-XXXXXX".
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkdtemp makes the folder with mode 0700 and a name no other has.
    if (mkdtemp(name.data()) == nullptr) {
        return errno;
    }
    path = std::string(name.data()) + "/";
    return 0;
}

int PrivateFolder::WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::string file = path + name;
    const int descriptor =
        open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        return errno;
    }
    int error = 0;
    size_t done = 0;
    while (done < bytes.size() && error == 0) {
        const ssize_t written = write(descriptor, bytes.data() + done, bytes.size() - done);
        if (written > 0) {
            done += static_cast<size_t>(written);
        } else if (written == 0) {
            error = ENOSPC;
        } else if (errno != EINTR) {
            error = errno;
        }
    }
    // A failing close is reported only when no write error came first.
    if (close(descriptor) != 0 && error == 0) {
        error = errno;
    }
    return error;
}
