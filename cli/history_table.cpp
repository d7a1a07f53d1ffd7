#include "cli/history_table.h"

#include <filesystem>
#include <vector>

#include "cli/cli_texts.h"
#include "cli/history_lines.h"
#include "cli/text_table.h"
#include "platform/file_chunks.h"
#include "platform/utf8_path.h"
#include "platform/written_file.h"
#include "update/shown_text.h"
#include "update/update_history.h"

namespace {

constexpr size_t kShownDigestDigits = 12;
// A history of a technician's lifetime of updates is far smaller; a file
// larger than this is no history.
constexpr size_t kLargestHistory = 256u << 20;
// A record is a few hundred bytes; one with every path as long as the system
// allows and every byte of them escaped stays far below this. A longer line
// is no record, and is passed over without being held.
constexpr size_t kLongestRecord = 1u << 20;

// What lies at `path` instead of a plain file, in words.
std::string KindOfPath(const std::string& path) {
    std::error_code error;
    switch (std::filesystem::symlink_status(PathFromUtf8(path), error).type()) {
        case std::filesystem::file_type::symlink:
            return "a link, not a plain file";
        case std::filesystem::file_type::directory:
            return "a folder, not a plain file";
        case std::filesystem::file_type::fifo:
            return "a FIFO, not a plain file";
        case std::filesystem::file_type::character:
        case std::filesystem::file_type::block:
            return "a device, not a plain file";
        case std::filesystem::file_type::socket:
            return "a socket, not a plain file";
        default:
            return "not a plain file";
    }
}

void SayCannotRead(const std::string& path, const std::string& why, std::string_view language,
                   FILE* err) {
    std::string text = CliTextOf(CliText::kHistoryNotRead, language);
    const size_t pathAt = text.find("%s");
    text.replace(pathAt, 2, ShownSafely(path));
    text.replace(text.find("%s", pathAt), 2, why);
    std::fprintf(err, "tarvik-cli: %s\n", text.c_str());
}

// True when the history can be read on; else says why not.
bool SaidWhetherReadable(SmallFileStatus status, const std::string& path, std::string_view language,
                         FILE* err) {
    switch (status) {
        case SmallFileStatus::kOk:
        case SmallFileStatus::kMissing:
            return true;
        case SmallFileStatus::kNotAFile:
            SayCannotRead(path, KindOfPath(path), language, err);
            return false;
        case SmallFileStatus::kTooLarge:
            SayCannotRead(path, "too large", language, err);
            return false;
        case SmallFileStatus::kFailed:
            SayCannotRead(path, "cannot be read", language, err);
            return false;
    }
    return false;
}

std::string VersionCell(const std::string& version) {
    return version.empty() ? "-" : version;
}

std::string ImageCell(const UpdateHistoryEntry& entry) {
    return entry.dsp.empty() ? entry.image : entry.image + " + " + entry.dsp;
}

}  // namespace

int PrintHistory(const std::string& path, bool json, std::string_view language, FILE* out,
                 FILE* err) {
    // The history is reached only as itself, as it is written: never through a
    // link, never a FIFO that would wait for a writer, never a folder.
    // It is read line by line, never held whole: only its records are.
    FileChunks file;
    switch (KindAtPath(path)) {
        case PathKind::kNothing:
            break;
        case PathKind::kOther:
            SayCannotRead(path, KindOfPath(path), language, err);
            return 1;
        case PathKind::kRegularFile:
            if (!SaidWhetherReadable(file.Open(path, kLargestHistory), path, language, err)) {
                return 1;
            }
            break;
    }
    HistoryLines lines(file, kLongestRecord);
    std::vector<UpdateHistoryEntry> records;
    std::vector<std::string> recordLines;
    int unreadable = 0;
    std::string line;
    while (lines.Next(line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        UpdateHistoryEntry entry;
        if (!ParseHistoryLine(line, entry)) {
            ++unreadable;
            continue;
        }
        records.push_back(std::move(entry));
        recordLines.push_back(std::move(line));
    }
    if (!SaidWhetherReadable(lines.Status(), path, language, err)) {
        return 1;
    }
    TextTable table(CliTextOf(CliText::kHistoryHeading, language));
    int entries = 0;
    // An attempt recorded twice, as the device was touched and at its end, is
    // shown once.
    for (const size_t at : AttemptRecords(records)) {
        const UpdateHistoryEntry& entry = records[at];
        ++entries;
        if (json) {
            std::fprintf(out, "%s\n", recordLines[at].c_str());
            continue;
        }
        // A record that its run never completed: the run ended without a word
        // (killed, the power gone) somewhere after it touched the device.
        const std::string result = entry.begun
                                       ? CliTextOf(CliText::kNeverCompleted, language)
                                       : std::to_string(entry.result) + " " + entry.resultName;
        std::vector<std::string> row = {entry.started, entry.port, entry.device,
                                        VersionCell(entry.versionBefore),
                                        VersionCell(entry.versionAfter), ImageCell(entry),
                                        entry.imageSha256.substr(0, kShownDigestDigits),
                                        result, entry.deviceLeft};
        for (std::string& cell : row) {
            cell = ShownSafely(cell);
        }
        table.AddRow(row);
    }
    if (entries == 0 && !json) {
        std::string text = CliTextOf(CliText::kNoHistory, language);
        text.replace(text.find("%s"), 2, ShownSafely(path));
        std::fprintf(out, "%s\n", text.c_str());
    } else if (!json) {
        std::fputs(table.Text().c_str(), out);
    }
    if (lines.Overlong() > 0) {
        std::string text = CliTextOf(CliText::kOverlongHistoryLines, language);
        const size_t countAt = text.find("%d");
        text.replace(countAt, 2, std::to_string(lines.Overlong()));
        text.replace(text.find("%d", countAt), 2, std::to_string(kLongestRecord >> 10));
        std::fprintf(err, "tarvik-cli: %s\n", text.c_str());
    }
    if (unreadable > 0) {
        std::string text = CliTextOf(CliText::kUnreadableHistoryLines, language);
        text.replace(text.find("%d"), 2, std::to_string(unreadable));
        std::fprintf(err, "tarvik-cli: %s\n", text.c_str());
    }
    std::fflush(out);
    return 0;
}
