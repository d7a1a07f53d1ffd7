#include "platform/small_file.h"

#include <array>

#include "platform/file_chunks.h"

SmallFileStatus ReadSmallFile(const std::string& path, std::size_t maxBytes, std::string& content) {
    FileChunks file;
    const SmallFileStatus opened = file.Open(path, maxBytes);
    if (opened != SmallFileStatus::kOk) {
        return opened;
    }
    // Reading on to the end, past the limit by one chunk at most, tells a
    // file that is too large from one that fills the limit exactly.
    std::string bytes;
    std::array<char, 4096> chunk{};
    for (;;) {
        std::size_t count = 0;
        const SmallFileStatus status = file.Next(chunk, count);
        if (status != SmallFileStatus::kOk) {
            return status;
        }
        if (count == 0) {
            break;
        }
        bytes.append(chunk.data(), count);
    }
    content = std::move(bytes);
    return SmallFileStatus::kOk;
}
