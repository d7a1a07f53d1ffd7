#include "cli/cli_texts.h"

#include <system_error>

namespace {

struct Texts {
    const char* english;
    const char* german;
};

Texts TextsOf(CliText text) {
    switch (text) {
        case CliText::kHistoryNotWritten:
            return {"The update history %s could not be written: %s",
                    "Der Update-Verlauf %s konnte nicht geschrieben werden: %s"};
        case CliText::kNoHistory:
            return {"No update is recorded in %s.", "In %s ist kein Update aufgezeichnet."};
        case CliText::kUnreadableHistoryLines:
            return {"%d lines of the history are no update records and are not shown.",
                    "%d Zeilen des Verlaufs sind keine Update-Einträge und werden nicht gezeigt."};
        case CliText::kHistoryHeading:
            return {"Started (UTC)|Port|Device|Before|After|Image|SHA-256|Result|Left in",
                    "Beginn (UTC)|Port|Gerät|Vorher|Nachher|Image|SHA-256|Ergebnis|Zustand"};
        case CliText::kSummaryHeading:
            return {"Port|Device|Before|After|Result|Time",
                    "Port|Gerät|Vorher|Nachher|Ergebnis|Zeit"};
        case CliText::kNotStarted:
            return {"not started (stopped before its turn)",
                    "nicht begonnen (vorher angehalten)"};
        case CliText::kNoUpdateRecord:
            return {"ended without a result (exit status %d)",
                    "ohne Ergebnis beendet (Exit-Status %d)"};
        case CliText::kRetryFailed:
            return {"To retry the devices that failed:",
                    "Um die fehlgeschlagenen Geräte erneut zu versuchen:"};
        case CliText::kLog:
            return {"Log: %s", "Log: %s"};
        case CliText::kCannotStart:
            return {"could not be started: %s", "konnte nicht gestartet werden: %s"};
        case CliText::kDuplicateDevice:
            return {"%s is named more than once", "%s ist mehrfach angegeben"};
    }
    return {"", ""};
}

}  // namespace

std::string CliTextOf(CliText text, std::string_view language) {
    const Texts texts = TextsOf(text);
    return language == "de" ? texts.german : texts.english;
}

std::string HistoryNotWrittenText(const std::string& path, int systemError,
                                  std::string_view language) {
    std::string text = CliTextOf(CliText::kHistoryNotWritten, language);
    const size_t pathAt = text.find("%s");
    text.replace(pathAt, 2, path);
    text.replace(text.find("%s", pathAt + path.size()), 2,
                 std::system_category().message(systemError));
    return text;
}
