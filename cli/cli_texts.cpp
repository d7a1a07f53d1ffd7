/*
 * Holds the command-line program's own messages in English and German, chosen by CliText value.
 * CliTextOf returns German only for the language "de" and English for any other value. The %s and
 * %d placeholders are left for callers to fill in order.
 */
#include "cli/cli_texts.h"


namespace {

// One message in both languages, as string literals that live for the whole program.
struct Texts {
    const char* english;
    const char* german;
};

// Each enumerator has its own case. A value outside them falls through to the pair of empty texts
// at the end.
Texts TextsOf(CliText text) {
    switch (text) {
        case CliText::kNoHistory:
            return {"No update is recorded in %s.", "In %s ist kein Update aufgezeichnet."};
        case CliText::kUnreadableHistoryLines:
            return {"%d lines of the history are no update records and are not shown.",
                    "%d Zeilen des Verlaufs sind keine Update-Einträge und werden nicht gezeigt."};
        // Two placeholders, in order: the number of lines, then the size limit in KiB.
        case CliText::kOverlongHistoryLines:
            return {"%d lines of the history are longer than any update record (over %d KiB) "
                    "and are not shown.",
                    "%d Zeilen des Verlaufs sind länger als jeder Update-Eintrag (über %d KiB) "
                    "und werden nicht gezeigt."};
        // Column titles are separated by '|'. The English and German headings both have nine
        // columns in the same order, and the summary headings both have six.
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
        case CliText::kHistoryNotRead:
            return {"The update history %s is not read: %s.",
                    "Der Update-Verlauf %s wird nicht gelesen: %s."};
        case CliText::kSameDevice:
            // Three placeholders: the two names given, then the device they both lead to.
            return {"%s and %s lead to the same device (%s); name it once",
                    "%s und %s führen zum selben Gerät (%s); bitte nur einmal angeben"};
        case CliText::kNoCopyFolder:
            return {"No folder for this run's copy of the firmware can be made in %s: %s",
                    "In %s kann kein Ordner für die Kopie der Firmware dieses Laufs angelegt "
                    "werden: %s"};
        case CliText::kCopyNotWritten:
            return {"This run's copy of the firmware cannot be written to %s: %s",
                    "Die Kopie der Firmware für diesen Lauf kann nicht nach %s geschrieben werden: "
                    "%s"};
        case CliText::kNeverCompleted:
            return {"interrupted, no result", "unterbrochen, kein Ergebnis"};
        case CliText::kMayBeUnchanged:
            return {"Nothing was written to the Tarvik yet: it runs as it did before.",
                    "Auf den Tarvik wurde noch nichts geschrieben: er läuft wie zuvor."};
        case CliText::kMayBeInBios:
            return {"The Tarvik may be waiting in its Bios. Run tarvik-cli again for this device "
                    "to finish the update.",
                    "Der Tarvik wartet möglicherweise in seinem Bios. Rufen Sie tarvik-cli für "
                    "dieses Gerät erneut auf, um das Update abzuschließen."};
        case CliText::kMayBePartlyWritten:
            return {"The Tarvik may be waiting in its Bios, its firmware erased or only partly "
                    "written. Run tarvik-cli again for this device to finish the update.",
                    "Der Tarvik wartet möglicherweise in seinem Bios, seine Firmware gelöscht oder "
                    "nur teilweise geschrieben. Rufen Sie tarvik-cli für dieses Gerät erneut auf, "
                    "um das Update abzuschließen."};
        // Exactly one %s, which LeaveAlreadyCurrent replaces with the current version in both
        // languages.
        case CliText::kAlreadyCurrent:
            return {"Already current: the Tarvik runs version %s, the version to flash. Nothing "
                    "was written.",
                    "Bereits aktuell: der Tarvik hat die Version %s, die zu flashende Version. "
                    "Es wurde nichts geschrieben."};
    }
    // Reached only for a value that no case matches, and yields empty texts.
    return {"", ""};
}

}  // namespace

// The chosen literal is copied into the returned string. An empty language or any language other
// than "de" gets the English text.
std::string CliTextOf(CliText text, std::string_view language) {
    const Texts texts = TextsOf(text);
    return language == "de" ? texts.german : texts.english;
}
