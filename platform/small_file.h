#pragma once

#include <cstddef>
#include <string>

// What became of reading a small file.
enum class SmallFileStatus {
    kOk,
    kMissing,
    kNotAFile,  // a folder, a device, a FIFO or a link to one: never read
    kTooLarge,  // more than the limit; nothing of it is used
    kFailed,
};

// Reads the whole of the plain file at `path` when it holds at most maxBytes.
// Input from outside the program (settings, system files) is read this way,
// so that a file that never ends (a link to /dev/zero) or a huge one costs
// neither memory nor time. `content` is set only on kOk.
SmallFileStatus ReadSmallFile(const std::string& path, std::size_t maxBytes, std::string& content);
