#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "update/update_history.h"

// The update attempts that the history at `path` records, each once: a run
// records its attempt as it touches the device and again, whole, at its end.
inline std::vector<UpdateHistoryEntry> HistoryAttempts(const std::string& path) {
    std::vector<UpdateHistoryEntry> entries;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        UpdateHistoryEntry entry;
        if (ParseHistoryLine(line, entry)) {
            entries.push_back(entry);
        }
    }
    std::vector<UpdateHistoryEntry> attempts;
    for (const size_t at : AttemptRecords(entries)) {
        attempts.push_back(entries[at]);
    }
    return attempts;
}
