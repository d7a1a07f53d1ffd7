#include "platform/find_first_file.h"

#include <windows.h>

#include <memory>

#include "platform/win32_text.h"

namespace {

char Folded(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The shell wildcard `*` and `?` against a whole name, without regard to case
// as Windows compares file names. The system's own matching is not enough on
// its own: it also matches the short 8.3 name, so "*.img" would find
// "firmware.imgx" through its short name "FIRMWA~1.IMG".
bool MatchesWildcard(const char* pattern, const char* name) {
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name != '\0') {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || (*pattern != '\0' && Folded(*pattern) == Folded(*name))) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') {
        ++pattern;
    }
    return *pattern == '\0';
}

struct FindCloser {
    void operator()(HANDLE search) const { FindClose(search); }
};

}  // namespace

std::vector<std::string> FindMatchingFiles(const std::string& directory, const char* pattern) {
    std::vector<std::string> names;
    std::string query = directory.empty() ? std::string(".") : directory;
    if (query.back() != '\\' && query.back() != '/') {
        query += '\\';
    }
    query += pattern;
    WIN32_FIND_DATAW found{};
    const HANDLE first = FindFirstFileExW(WideFromUtf8(query).c_str(), FindExInfoBasic, &found,
                                          FindExSearchNameMatch, nullptr, 0);
    if (first == INVALID_HANDLE_VALUE) {
        return names;
    }
    const std::unique_ptr<void, FindCloser> search(first);
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            continue;
        }
        std::string name = Utf8FromWide(found.cFileName);
        if (MatchesWildcard(pattern, name.c_str())) {
            names.push_back(std::move(name));
        }
    } while (FindNextFileW(first, &found));
    return names;
}
