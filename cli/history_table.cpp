#include "cli/history_table.h"

#include <fstream>

#include "cli/cli_texts.h"
#include "cli/text_table.h"
#include "platform/utf8_path.h"
#include "update/update_history.h"

namespace {

constexpr size_t kShownDigestDigits = 12;

std::string VersionCell(const std::string& version) {
    return version.empty() ? "-" : version;
}

std::string ImageCell(const UpdateHistoryEntry& entry) {
    return entry.dsp.empty() ? entry.image : entry.image + " + " + entry.dsp;
}

}  // namespace

int PrintHistory(const std::string& path, bool json, std::string_view language, FILE* out,
                 FILE* err) {
    std::ifstream file(PathFromUtf8(path), std::ios::binary);
    TextTable table(CliTextOf(CliText::kHistoryHeading, language));
    int entries = 0;
    int unreadable = 0;
    std::string line;
    while (std::getline(file, line)) {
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
        ++entries;
        if (json) {
            std::fprintf(out, "%s\n", line.c_str());
            continue;
        }
        table.AddRow({entry.started, entry.port, entry.device, VersionCell(entry.versionBefore),
                      VersionCell(entry.versionAfter), ImageCell(entry),
                      entry.imageSha256.substr(0, kShownDigestDigits),
                      std::to_string(entry.result) + " " + entry.resultName, entry.deviceLeft});
    }
    if (entries == 0 && !json) {
        std::string text = CliTextOf(CliText::kNoHistory, language);
        text.replace(text.find("%s"), 2, path);
        std::fprintf(out, "%s\n", text.c_str());
    } else if (!json) {
        std::fputs(table.Text().c_str(), out);
    }
    if (unreadable > 0) {
        std::string text = CliTextOf(CliText::kUnreadableHistoryLines, language);
        text.replace(text.find("%d"), 2, std::to_string(unreadable));
        std::fprintf(err, "tarvik-cli: %s\n", text.c_str());
    }
    std::fflush(out);
    return 0;
}
