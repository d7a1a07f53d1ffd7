#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/file_chunks.h"

// The lines of an open history file, one at a time, in memory bounded by the
// longest line taken: a longer one (a file that is no history, a line run
// together from many) is passed over to its end without being held, and
// counted.
class HistoryLines {
public:
    HistoryLines(FileChunks& file, std::size_t longestLine);

    // The next line without its line end into `line`; false at the file's end
    // or when it could not be read on (Status() then says why). The last line
    // needs no line end.
    bool Next(std::string& line);

    // kOk, or why the file ended early.
    SmallFileStatus Status() const { return status; }
    // How many lines were passed over for their length.
    int Overlong() const { return overlong; }

private:
    // Refills the chunk; false at the file's end or on a failure.
    bool Fill();
    // The next line, or with `tooLong` set only the news that it was too
    // long; false at the file's end or on a failure.
    bool TakeLine(std::string& line, bool& tooLong);

    FileChunks& file;
    std::size_t longestLine;
    std::vector<char> chunk;
    std::size_t chunkAt = 0;
    std::size_t chunkEnd = 0;
    bool ended = false;
    SmallFileStatus status = SmallFileStatus::kOk;
    int overlong = 0;
};
