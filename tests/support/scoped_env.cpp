/*
 * Remembers an environment variable's prior value, sets or removes the variable, and restores or
 * removes it again on destruction.
 */
#include "tests/support/scoped_env.h"

#include <stdlib.h>

ScopedEnv::ScopedEnv(std::string variable, const char* value) : name(std::move(variable)) {
    if (const char* current = getenv(name.c_str())) {
        // Copied, because later setenv calls may invalidate the pointer that getenv returned.
        before = current;
    }
    Set(value);
}

ScopedEnv::~ScopedEnv() {
    // An empty before means the variable was unset, so it is removed again.
    Set(before ? before->c_str() : nullptr);
}

void ScopedEnv::Set(const char* value) {
    if (value != nullptr) {
        setenv(name.c_str(), value, 1);
    } else {
        unsetenv(name.c_str());
    }
}
