/*
 * Derives the version shown for an image from its file name and compares it with what a device
 * reports. BuildVersionText wraps VersionFromFileName's result. SameFirmwareVersion later cuts
 * that text at " (" and parses it into numbers, just as it parses the device's text. SameVersion
 * instead compares the texts as they are, leaving out trailing padding.
 */
#include "update/firmware_version.h"

#include <vector>

std::string VersionFromFileName(const std::string& fileName) {
    const size_t dot = fileName.find_last_of('.');
    const std::string name = dot == std::string::npos ? fileName : fileName.substr(0, dot);

    const size_t last = name.find_last_of('_');
    if (last == std::string::npos || last == 0) {
        return {};
    }
    // Searching from last - 1 skips the last underscore itself; last == 0 was refused above, since
    // last - 1 would wrap.
    const size_t secondToLast = name.find_last_of('_', last - 1);
    if (secondToLast == std::string::npos) {
        return {};
    }
    // Example: AB_V02_15.img gives name AB_V02_15, last 6 and secondToLast 2. start moves from 3
    // past the V and one zero to 5, and in "2_15" the index last - start = 1 becomes the dot,
    // giving "2.15". Only one leading zero goes: X_V00_3 gives "0.3".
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

namespace {

// "V2.15" and "2.15" give {2, 15}; a letter anywhere but at the start, an
// empty number or no number at all give nothing.
std::vector<unsigned long> VersionNumbers(std::string text) {
    // Only spaces are stripped here, not zero bytes.
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    size_t position = 0;
    if (position < text.size() && (text[position] == 'V' || text[position] == 'v')) {
        ++position;
    }
    std::vector<unsigned long> numbers;
    while (position < text.size()) {
        const size_t end = text.find('.', position);
        const std::string part =
            text.substr(position, end == std::string::npos ? std::string::npos : end - position);
        // At most nine digits, so std::stoul cannot overflow even a 32-bit unsigned long.
        if (part.empty() || part.size() > 9 ||
            part.find_first_not_of("0123456789") != std::string::npos) {
            return {};
        }
        numbers.push_back(std::stoul(part));
        if (end == std::string::npos) {
            return numbers;
        }
        position = end + 1;
    }
    // Reached for an empty text, a lone "V", or a text ending in a dot such as "2.".
    return {};
}

}  // namespace

bool SameFirmwareVersion(const std::string& deviceVersion, const std::string& versionToFlash) {
    const std::vector<unsigned long> device = VersionNumbers(deviceVersion);
    const std::vector<unsigned long> image =
        VersionNumbers(versionToFlash.substr(0, versionToFlash.find(" (")));
    // Without the empty check, two texts without numbers would count as equal.
    return !device.empty() && device == image;
}
