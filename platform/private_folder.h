#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
    // The folder that Make made it in, or tried to (for telling why it failed).
    const std::string& Parent() const { return parent; }
    // Writes a file `name` holding `bytes` into the folder: 0 or the system's
    // error (a full disk or a size limit as itself).
    int WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) const;

private:
    std::string parent;
    std::string path;
};
