#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/file_text.h"

// A fresh folder under the system's temporary folder, removed with everything in
// it when the object goes.
class TempFolder {
public:
    // The folder is named <prefix>-XXXXXX.
    explicit TempFolder(const std::string& prefix = "tarvik-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // With a trailing '/', so that a file name can follow directly.
    const std::string& Path() const { return path; }

    // Writes `bytes` as the file `name` in the folder, replacing what was there.
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) const;
    std::vector<std::string> Lines(const std::string& name) const;

private:
    std::string path;
};
