/*
 * Reads a history file line by line through FileChunks in 64 KiB chunks, holding only the current
 * line. Next calls TakeLine until it gets a line within longestLine, counting each overlong one.
 * TakeLine scans the chunk for '\n' and calls Fill when the chunk runs dry. Fill marks the reader
 * ended at the file's end or on a failure, so later calls return false at once.
 */
#include "cli/history_lines.h"

#include <cstring>

namespace {

constexpr std::size_t kChunkBytes = 64u << 10;

}  // namespace

HistoryLines::HistoryLines(FileChunks& file, std::size_t longestLine)
    : file(file), longestLine(longestLine), chunk(kChunkBytes) {}

bool HistoryLines::Fill() {
    if (ended) {
        return false;
    }
    std::size_t count = 0;
    status = file.Next(chunk, count);
    chunkAt = 0;
    chunkEnd = count;
    if (status != SmallFileStatus::kOk || count == 0) {
        ended = true;
        return false;
    }
    return true;
}

bool HistoryLines::Next(std::string& line) {
    for (;;) {
        bool tooLong = false;
        if (!TakeLine(line, tooLong)) {
            return false;
        }
        if (!tooLong) {
            return true;
        }
        ++overlong;
    }
}

bool HistoryLines::TakeLine(std::string& line, bool& tooLong) {
    line.clear();
    bool anything = false;
    for (;;) {
        if (chunkAt == chunkEnd && !Fill()) {
            // The last line without a line end still counts; a failure ends
            // the reading without a line cut short.
            if (status != SmallFileStatus::kOk || !anything) {
                line.clear();
                return false;
            }
            break;
        }
        anything = true;
        const char* start = chunk.data() + chunkAt;
        const std::size_t available = chunkEnd - chunkAt;
        const auto* end = static_cast<const char*>(std::memchr(start, '\n', available));
        const std::size_t piece =
            end != nullptr ? static_cast<std::size_t>(end - start) : available;
        // Once the limit is passed, the rest of the line is skipped chunk by chunk up to its '\n';
        // swapping with an empty string frees the memory, where clear would keep it.
        if (!tooLong && line.size() + piece > longestLine) {
            // What was taken of it goes at once, and nothing more of it comes.
            tooLong = true;
            std::string().swap(line);
        }
        if (!tooLong) {
            line.append(start, piece);
        }
        chunkAt += piece;
        if (end != nullptr) {
            // Steps past the '\n' so that the next call begins on the following line.
            ++chunkAt;
            break;
        }
    }
    return true;
}
