#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "platform/small_file.h"

// A plain file from outside the program read from its start to its end in
// pieces, for one that may be too large to hold whole (the update history):
// opened as ReadSmallFile opens a file, never a folder, device or FIFO, and
// never read past maxBytes.
class FileChunks {
public:
    FileChunks() = default;
    ~FileChunks();
    FileChunks(const FileChunks&) = delete;
    FileChunks& operator=(const FileChunks&) = delete;

    // kOk when the plain file at `path` is open; kTooLarge when its size
    // already says it holds more than maxBytes.
    SmallFileStatus Open(const std::string& path, std::size_t maxBytes);

    // The next bytes into `buffer`, `count` of them: kOk with count 0 at the
    // file's end; kTooLarge once it has given more than maxBytes (a file that
    // grew, or one whose size said nothing); kFailed. Nothing is open (no file
    // at the path, or Open refused it): at its end at once.
    SmallFileStatus Next(std::span<char> buffer, std::size_t& count);

private:
    void Close();

#if defined(_WIN32)
    void* file = nullptr;
#else
    int descriptor = -1;
#endif
    std::size_t limit = 0;
    std::size_t given = 0;
};
