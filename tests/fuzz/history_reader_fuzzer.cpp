// The update history as tarvik-cli --history reads it: any bytes in the file,
// written by other programs, by hand, or cut short by a full disk.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/history_table.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/shown_safely_check.h"
#include "tests/support/temp_folder.h"
#include "update/update_history.h"

namespace {

std::string ReadBack(FILE* file) {
    std::string text;
    std::rewind(file);
    char chunk[4096];
    size_t count = 0;
    while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        text.append(chunk, count);
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    // A line that parses is written back as a line that parses to the same.
    UpdateHistoryEntry entry;
    if (ParseHistoryLine(input, entry)) {
        UpdateHistoryEntry again;
        FUZZ_CHECK(ParseHistoryLine(HistoryLine(entry), again));
        FUZZ_CHECK(HistoryLine(again) == HistoryLine(entry));
    }

    // The table shows every field escaped: one line per record, no control
    // character on the terminal.
    static TempFolder folder("tarvik-fuzz-history");
    const std::string path = folder.Path() + kHistoryFileName;
    FILE* file = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    FUZZ_CHECK(out != nullptr && err != nullptr);
    FUZZ_CHECK(PrintHistory(path, false, "en", out, err) == 0);
    CheckShownSafely(ReadBack(out), true);
    CheckShownSafely(ReadBack(err), true);
    std::fclose(out);
    std::fclose(err);
    return 0;
}
