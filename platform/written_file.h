#pragma once

#include <memory>
#include <string>
#include <string_view>

// The error of a path that leads to something other than a plain file with
// one name: a link, a folder, a device, a FIFO, another file's second name.
constexpr int kNotAPlainFile = -1;

// A text file the program writes (the update log), reached only as itself:
// never through a symbolic link in its last component (on Windows a reparse
// point), and only when it is a regular file with no other name, so that a
// log path made a link to another file, or a hard link to it, never changes
// that file. Lines are written whole with the system's line end.
class WrittenFile {
public:
    WrittenFile();
    ~WrittenFile();
    WrittenFile(const WrittenFile&) = delete;
    WrittenFile& operator=(const WrittenFile&) = delete;

    // Opens the file at `path` (UTF-8), made when missing, and empties it;
    // another program may read or write it meanwhile. 0, kNotAPlainFile
    // (left as it is), or the system's error.
    int OpenEmpty(const std::string& path);
    // Writes `line` and the line end at once; 0 or the system's error.
    int WriteLine(std::string_view line);
    void Close();
    bool IsOpen() const;

private:
    struct Handle;
    std::unique_ptr<Handle> handle;
};

// What lies at `path` without following a link in its last component.
enum class PathKind { kNothing, kRegularFile, kOther };
PathKind KindAtPath(const std::string& path);
// Whether the regular file at `path` holds at least one byte.
bool FileHoldsData(const std::string& path);

// Gives the file at `from` the name `to` in one step, replacing a file there:
// at every moment one of the two names leads to the file's content. A folder
// at `to` is never replaced. 0 or the system's error; on an error both stay.
int RenameReplacing(const std::string& from, const std::string& to);
