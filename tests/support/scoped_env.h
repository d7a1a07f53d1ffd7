#pragma once

#include <optional>
#include <string>

// Sets (or, given nullptr, removes) one environment variable of this process for
// as long as it lives, then gives it back the value it had before.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // Changes the value again; the one from before this object still comes back.
    void Set(const char* value);

private:
    std::string name;
    std::optional<std::string> before;
};
