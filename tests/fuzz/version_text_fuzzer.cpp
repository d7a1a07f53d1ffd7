// The version to flash, built from whatever name the firmware image has.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/fuzz/fuzz_check.h"
#include "update/firmware_version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string fileName(reinterpret_cast<const char*>(data), size);
    const std::string text = BuildVersionText(fileName);

    // "<version> (<file name>)", the version never longer than the name.
    const std::string tail = " (" + fileName + ")";
    FUZZ_CHECK(text.size() >= tail.size() + 1);
    FUZZ_CHECK(text.compare(text.size() - tail.size(), tail.size(), tail) == 0);
    const std::string version = text.substr(0, text.size() - tail.size());
    FUZZ_CHECK(version == "???" || version.size() <= fileName.size());
    if (version != "???") {
        FUZZ_CHECK(version.find('.') != std::string::npos);
    }
    return 0;
}
