#include "update/firmware_version.h"

std::string VersionFromFileName(const std::string& fileName) {
    const size_t dot = fileName.find_last_of('.');
    const std::string name = dot == std::string::npos ? fileName : fileName.substr(0, dot);

    const size_t last = name.find_last_of('_');
    if (last == std::string::npos || last == 0) {
        return {};
    }
    const size_t secondToLast = name.find_last_of('_', last - 1);
    if (secondToLast == std::string::npos) {
        return {};
    }
    size_t start = secondToLast + 1;
    if (start < name.size() && name[start] == 'V') {
        ++start;
    }
    if (start < name.size() && name[start] == '0') {
        ++start;
    }
    std::string version = name.substr(start);
    version[last - start] = '.';
    return version;
}

std::string BuildVersionText(const std::string& fileName) {
    const std::string version = VersionFromFileName(fileName);
    return (version.empty() ? "???" : version) + " (" + fileName + ")";
}

namespace {

std::string WithoutPadding(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

bool SameVersion(const std::string& reported, const std::string& version) {
    return WithoutPadding(reported) == WithoutPadding(version);
}
