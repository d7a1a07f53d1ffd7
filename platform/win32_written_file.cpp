#include "platform/written_file.h"

#include <windows.h>

#include "platform/win32_text.h"

namespace {

// Why a file that opened is not written: it must be a plain file on a disk,
// and one with no other name. A file with another name may still be kept as
// the previous log, which leaves its content as it is.
DWORD RefusalOf(HANDLE file, bool written) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information)) {
        return static_cast<DWORD>(kNotAPlainFile);
    }
    const DWORD notPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    return (information.dwFileAttributes & notPlain) != 0 ||
                   (written && information.nNumberOfLinks > 1)
               ? static_cast<DWORD>(kNotAPlainFile)
               : ERROR_SUCCESS;
}

// Each attempt that fails this way lost a race to a run that kept the file
// as its previous one between our open and our lock: the name leads to a new
// file, which the next attempt opens.
constexpr int kOwnAttempts = 4;

// The byte that an owner locks, far beyond any log's end: a byte-range lock
// keeps other handles from the bytes it covers, and none are ever written
// there.
constexpr DWORD kOwnLockOffsetLow = 0xFFFFFFF0u;
constexpr DWORD kOwnLockOffsetHigh = 0x3FFFFFFFu;

// A handle closed when it goes out of scope, unless released.
class FileHandle {
public:
    explicit FileHandle(HANDLE file) : file(file) {}
    ~FileHandle() {
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
        }
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE Get() const { return file; }
    HANDLE Release() {
        const HANDLE released = file;
        file = INVALID_HANDLE_VALUE;
        return released;
    }

private:
    HANDLE file;
};

// Opens `path` for writing without emptying it (OPEN_ALWAYS) or makes it
// (CREATE_NEW). The reparse point itself is opened, never its target, and then
// refused; backup semantics let a folder open too, to be told apart. Others
// may read, write, rename and delete it meanwhile.
HANDLE OpenForWriting(const std::string& path, DWORD disposition, DWORD& error) {
    const HANDLE file = CreateFileW(
        WideFromUtf8(path).c_str(), GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    error = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    return file;
}

// Takes the owner's lock without waiting: ERROR_SUCCESS, kHeldByAnotherRun or
// the error.
DWORD LockOwn(HANDLE file) {
    OVERLAPPED at{};
    at.Offset = kOwnLockOffsetLow;
    at.OffsetHigh = kOwnLockOffsetHigh;
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        return ERROR_SUCCESS;
    }
    const DWORD error = GetLastError();
    return error == ERROR_LOCK_VIOLATION ? static_cast<DWORD>(kHeldByAnotherRun) : error;
}

// Whether `path` still names the file open as `file`.
bool NameLeadsTo(const std::string& path, HANDLE file) {
    const FileHandle named(
        CreateFileW(WideFromUtf8(path).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    return named.Get() != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &a) &&
           GetFileInformationByHandle(named.Get(), &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

struct WrittenFile::Handle {
    HANDLE file = INVALID_HANDLE_VALUE;
};

WrittenFile::WrittenFile() : handle(std::make_unique<Handle>()) {}

WrittenFile::~WrittenFile() {
    Close();
}

// The lock belongs to the file, not to its name: once it is held, the name
// must still lead to that file, or the file was kept as another run's
// previous log in between, and the name's new file is tried.
OwnedOpenResult WrittenFile::OpenOwned(const std::string& path, const std::string& previousPath) {
    Close();
    for (int attempt = 0; attempt < kOwnAttempts; ++attempt) {
        DWORD error = ERROR_SUCCESS;
        FileHandle opened(OpenForWriting(path, OPEN_ALWAYS, error));
        if (opened.Get() == INVALID_HANDLE_VALUE) {
            return {static_cast<int>(error), path};
        }
        error = RefusalOf(opened.Get(), false);
        if (error == ERROR_SUCCESS) {
            error = LockOwn(opened.Get());
        }
        if (error != ERROR_SUCCESS) {
            // kNotAPlainFile and kHeldByAnotherRun went through DWORD and back
            // unchanged.
            return {static_cast<int>(error), path};
        }
        if (!NameLeadsTo(path, opened.Get())) {
            continue;
        }
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(opened.Get(), &size)) {
            return {static_cast<int>(GetLastError()), path};
        }
        if (size.QuadPart == 0) {
            error = RefusalOf(opened.Get(), true);
            if (error != ERROR_SUCCESS) {
                return {static_cast<int>(error), path};
            }
            handle->file = opened.Release();
            return {};
        }
        const int renamed = RenameReplacing(path, previousPath);
        if (renamed != 0) {
            return {renamed, previousPath};
        }
        // The kept file stays locked until the new one is ours, so that no
        // run takes it for a file of its own meanwhile.
        FileHandle made(OpenForWriting(path, CREATE_NEW, error));
        if (made.Get() == INVALID_HANDLE_VALUE) {
            return {error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS
                        ? kHeldByAnotherRun
                        : static_cast<int>(error),
                    path};
        }
        error = LockOwn(made.Get());
        if (error != ERROR_SUCCESS) {
            return {static_cast<int>(error), path};
        }
        handle->file = made.Release();
        return {};
    }
    return {kHeldByAnotherRun, path};
}

int WrittenFile::WriteLine(std::string_view line) {
    if (handle->file == INVALID_HANDLE_VALUE) {
        return ERROR_INVALID_HANDLE;
    }
    std::string whole(line);
    whole += "\r\n";
    const char* at = whole.data();
    DWORD left = static_cast<DWORD>(whole.size());
    while (left > 0) {
        DWORD written = 0;
        if (!WriteFile(handle->file, at, left, &written, nullptr)) {
            return static_cast<int>(GetLastError());
        }
        if (written == 0) {
            return ERROR_WRITE_FAULT;
        }
        at += written;
        left -= written;
    }
    return 0;
}

void WrittenFile::Close() {
    if (handle->file != INVALID_HANDLE_VALUE) {
        CloseHandle(handle->file);
        handle->file = INVALID_HANDLE_VALUE;
    }
}

bool WrittenFile::IsOpen() const {
    return handle->file != INVALID_HANDLE_VALUE;
}

PathKind KindAtPath(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(WideFromUtf8(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PathKind::kNothing
                                                                              : PathKind::kOther;
    }
    const DWORD notPlain =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    return (attributes & notPlain) == 0 ? PathKind::kRegularFile : PathKind::kOther;
}

int RenameReplacing(const std::string& from, const std::string& to) {
    // Replaces a file at `to`, never a folder; a reparse point at `from` is
    // moved itself.
    return MoveFileExW(WideFromUtf8(from).c_str(), WideFromUtf8(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : static_cast<int>(GetLastError());
}
