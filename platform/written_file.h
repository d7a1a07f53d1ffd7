#pragma once

#include <memory>
#include <string>
#include <string_view>

// The error of a path that leads to something other than a plain file with
// one name: a link, a folder, a device, a FIFO, another file's second name.
constexpr int kNotAPlainFile = -1;
// The error of a file that another run holds as its own: it is left as it is.
constexpr int kHeldByAnotherRun = -2;

// What OpenOwned did not manage: the error (0 when the file is open) and the
// file it concerns.
struct OwnedOpenResult {
    int error = 0;
    std::string failedPath;
};

// A text file the program writes (the update log), reached only as itself:
// never through a symbolic link in its last component (on Windows a reparse
// point), and only when it is a regular file with no other name, so that a
// log path made a link to another file, or a hard link to it, never changes
// that file. Lines are written whole with the system's line end.
//
// While open, the file is this process's own: it holds the system's lock on
// the file itself (not on its name), which the system drops when the process
// ends however it ends. Another program that opens the same file the same way
// is told that it is held, and neither renames nor empties it.
class WrittenFile {
public:
    WrittenFile();
    ~WrittenFile();
    WrittenFile(const WrittenFile&) = delete;
    WrittenFile& operator=(const WrittenFile&) = delete;

    // Opens the file at `path` (UTF-8), made when missing, as this process's
    // own, without waiting: kHeldByAnotherRun when another holds it. A file
    // that holds anything is kept as `previousPath` (replacing a file there)
    // and `path` is made anew, so the file opened is always empty. Another
    // program may read or write it meanwhile. The error is kHeldByAnotherRun,
    // kNotAPlainFile (left as it is) or the system's; on an error nothing is
    // open.
    OwnedOpenResult OpenOwned(const std::string& path, const std::string& previousPath);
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

// Gives the file at `from` the name `to` in one step, replacing a file there:
// at every moment one of the two names leads to the file's content. A folder
// at `to` is never replaced. 0 or the system's error; on an error both stay.
int RenameReplacing(const std::string& from, const std::string& to);
