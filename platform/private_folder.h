#pragma once

#include <string>

// A folder of this run's own in the system's folder for temporary files, which
// only this user can read or change (Linux: mode 0700 from mkdtemp; Windows: a
// new folder under the user's own temporary folder). What a run must keep
// unchanged while it lasts (the firmware it checked) is put there. The folder
// and everything in it go when the object goes.
class PrivateFolder {
public:
    PrivateFolder() = default;
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    // Makes the folder, its name starting with `prefix`: 0 or the system's error.
    int Make(const std::string& prefix);
    // The folder (UTF-8) ending in the system's separator; empty before Make.
    const std::string& Path() const { return path; }

private:
    std::string path;
};
