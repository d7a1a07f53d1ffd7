#pragma once

#include <string>
#include <string_view>

// tarvik-cli's own texts for several devices in one run and for the update
// history, in English and German ("de"; any other language gets English).
enum class CliText {
    kNoHistory,          // %s the history's path
    kUnreadableHistoryLines,  // %d lines that are no history entries
    kOverlongHistoryLines,    // %d lines passed over, %d KiB the longest line read
    kHistoryHeading,     // the table's column names, separated by '|'
    kSummaryHeading,     // the summary's column names, separated by '|'
    kNotStarted,         // a device whose update never started (the run was stopped)
    kNoUpdateRecord,     // a device whose run ended without saying how
    kRetryFailed,        // before the command line that retries the failed devices
    kLog,                // %s the log of a device
    kCannotStart,        // a device run that could not be started: %s the reason
    kDuplicateDevice,    // %s a device named twice
    kHistoryNotRead,     // %s the history's path, %s why
    kSameDevice,         // %s, %s two names, %s the device both lead to
    kNoCopyFolder,       // %s the folder it was to be made in, %s why
    kCopyNotWritten,     // %s the copy's path, %s why
    kNeverCompleted,     // the result of a history record that its run never completed
    // Where a device whose run ended without a result may be: nothing was
    // written yet, its boot loader may run, its flash may be partly written.
    kMayBeUnchanged,
    kMayBeInBios,
    kMayBePartlyWritten,
    // --skip-current found the image's version running: %s that version.
    kAlreadyCurrent,
};

std::string CliTextOf(CliText text, std::string_view language);
