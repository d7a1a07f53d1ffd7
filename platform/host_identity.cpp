/*
 * Reads the computer's name and the effective user's login name from the system.
 */
#include "platform/host_identity.h"

#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    // The zeroed buffer and the byte held back keep a cut name terminated.
    if (gethostname(name, sizeof(name) - 1) != 0) {
        return {};
    }
    return name;
}

std::string UserName() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_name != nullptr) {
        return found->pw_name;
    }
    // With no password entry, the effective user id is given in decimal.
    return std::to_string(geteuid());
}
