#include "update/firmware_version.h"

std::string BuildVersionText(const std::string& fileName) {
    const size_t dot = fileName.find_last_of('.');
    const std::string name = dot == std::string::npos ? fileName : fileName.substr(0, dot);

    std::string version = "???";
    const size_t last = name.find_last_of('_');
    if (last != std::string::npos && last > 0) {
        const size_t secondToLast = name.find_last_of('_', last - 1);
        if (secondToLast != std::string::npos) {
            size_t start = secondToLast + 1;
            if (start < name.size() && name[start] == 'V') {
                ++start;
            }
            if (start < name.size() && name[start] == '0') {
                ++start;
            }
            version = name.substr(start);
            version[last - start] = '.';
        }
    }
    return version + " (" + fileName + ")";
}
