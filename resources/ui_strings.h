#pragma once

#include <string>
#include <string_view>

// The wizard's string table and dialog texts in German and English. Qt-free so
// that the headless front end shows the same words as the wizard.

enum UiStringId : int {
    IDS_SUBTITLE_UPDATE = 104,
    IDS_CAPTION = 105,
    IDS_HEADER_TITLE = 106,
    IDS_SUBTITLE_CONNECT = 107,
    IDS_SUBTITLE_INFO = 108,

    IDS_DETECTING_BAUD_RATE = 200,
    IDS_CONNECTED_VIA_COM = 202,
    IDS_CONNECTED_VIA_TCP = 203,
    IDS_CONNECT_FAILED = 204,
    IDS_BAUD_RATE = 205,
    IDS_BAUD_RATE_UNKNOWN = 206,
    IDS_NO_DSP_FILE = 208,
    IDS_BIOS_RUNNING = 209,
    IDS_BIOS_RESTART_HINT = 210,
    IDS_STARTING_UPDATE = 211,
    IDS_TRANSFERRING_DATA = 212,
    IDS_CONNECTING_BIOS = 213,
    IDS_UPDATE_FAILED = 214,
    IDS_UPDATE_SUCCEEDED = 215,
    IDS_FINISH = 216,
    IDS_FINALIZING = 217,
    IDS_BACK_TO_START = 218,
    IDS_NO_FIRMWARE_FILE = 219,

    IDS_BLOCK_BIT6_TOGGLES = 300,
    IDS_BLOCK_BIT7_INVERTED = 301,
    IDS_BLOCK_VERIFY_FAILED = 302,

    // Why a listed serial port cannot be opened now.
    IDS_PORT_NO_PERMISSION = 500,
    IDS_PORT_IN_USE = 501,
    // Why the chosen port could not be opened for a connection check.
    IDS_PORT_MISSING = 502,
    IDS_PORT_NOT_SERIAL = 503,
    IDS_PORT_CANNOT_OPEN = 504,
    // IDS_PORT_NO_PERMISSION where an administrator grants access to ports.
    IDS_PORT_NO_PERMISSION_ADMIN = 505,
    // Why a remote serial line (RFC 2217 at a device server) could not be opened.
    IDS_PORT_REMOTE_UNREACHABLE = 520,
    IDS_PORT_REMOTE_NO_RFC2217 = 521,
    IDS_PORT_REMOTE_CLOSED = 522,
    IDS_PORT_REMOTE_SETTINGS_REFUSED = 523,
    IDS_PORT_REMOTE_LOST = 524,
    // The device server's host name: unknown, or not looked up (the name
    // service did not answer).
    IDS_PORT_REMOTE_NAME_NOT_FOUND = 525,
    IDS_PORT_REMOTE_LOOKUP_FAILED = 526,
    // A remote line that stayed connected while nothing came back to a request
    // (%s: its address): the device or its device server stopped answering.
    IDS_PORT_REMOTE_SILENT = 527,

    // The text of an update result code is this base plus the code (400..414,
    // and 416 for a device back in its boot loader after the finish command).
    IDS_UPDATE_RESULT_BASE = 396,

    // Why a firmware file is refused (%s: its path).
    IDS_FILE_MISSING = 600,
    IDS_FILE_NOT_REGULAR = 601,
    IDS_FILE_UNREADABLE = 602,
    IDS_FILE_EMPTY = 603,
    IDS_FILE_TOO_LARGE = 604,
    IDS_FILES_OVERLAP = 605,
    // A firmware file runs past the flash that the update erases; %s its path,
    // then how many bytes fit.
    IDS_FILE_NOT_ERASED = 606,
    // Which erase request failed and why (%d: the flash part, %s: the error text).
    IDS_ERASE_PART_FAILED = 608,
    // A successful update after which the boot loader answered: what that
    // means and what to do (the result's own text says that it came back).
    IDS_BACK_IN_BIOS = 609,
    // Several firmware files of one kind: the one chosen and the others.
    IDS_OTHER_FILES_PRESENT = 610,
    // An update that stopped on request, and the state it left the device in.
    IDS_UPDATE_INTERRUPTED = 611,
    IDS_LEFT_RUNNING_FIRMWARE = 612,
    IDS_LEFT_IN_BIOS = 613,
    IDS_LEFT_PARTLY_WRITTEN = 614,
    IDS_LEFT_RESTARTING = 615,
    // tarvik-cli's words where the wizard names its own buttons.
    IDS_CLI_RUN_AGAIN_TO_UPDATE = 616,
    IDS_CLI_RUN_AGAIN_TO_FINISH = 617,
    IDS_CLI_CHECK_NEW_VERSION = 618,
    IDS_CLI_BIOS_RESTART_HINT = 619,
    // The update log cannot be written; %s the file, then the reason.
    IDS_LOG_NOT_WRITTEN = 620,
    // A failed connection check: the port opened and nothing answered, and what
    // to check then.
    IDS_PORT_NO_ANSWER = 621,
    IDS_CONNECT_ADVICE = 622,
    // A failed update that left the device in its boot loader: how to finish.
    IDS_UPDATE_BIOS_HINT = 623,
    // Where the update log is (%s: its path), and when no program shows it.
    IDS_LOG_FILE_AT = 624,
    IDS_NO_LOG_VIEWER = 625,
    IDS_COPY_LOG_PATH = 626,
    // The serial port disappeared during a run (%s: "COMn (device)"), and what
    // to do then.
    IDS_PORT_WENT_AWAY = 627,
    IDS_PORT_WENT_AWAY_ADVICE = 628,
    // The lock that keeps other updater runs off the device cannot be taken;
    // %s the lock file, then the reason.
    IDS_PORT_LOCK_FAILED = 640,
    // Why: something other than a plain file lies under the lock file's name.
    IDS_LOCK_NOT_A_FILE = 642,
    // The update log's path leads to no plain file; %s the path.
    IDS_LOG_NOT_A_FILE = 641,
    // The update log asked for is held by another run (%s: that file), and
    // this run's log is written under a name of its own (%s: that file); or
    // every such name is held too.
    IDS_LOG_MOVED = 643,
    IDS_LOG_ALL_HELD = 644,
    // The update history could not take a run's record; %s the history's path,
    // then the reason.
    IDS_HISTORY_NOT_WRITTEN = 660,
    // A device's run of several was handed a firmware file that is not the one
    // checked for the whole run; %s the file.
    IDS_FILE_CHANGED = 661,
    // Beside the progress bar: the block being sent of the file's blocks, and
    // the time left once it can be estimated (%s: minutes:seconds).
    IDS_TRANSFER_BLOCKS = 650,
    IDS_TRANSFER_BLOCKS_LEFT = 651,
};

// Dialog templates whose control texts LoadDialogText knows. The wizard's own
// buttons are addressed as controls of kSheetButtons.
enum UiDialogId : int {
    kSheetButtons = 0,
    IDD_CONNECT_PAGE = 129,
    IDD_INFO_PAGE = 133,
    IDD_UPDATE_PAGE = 134,
};

enum UiSheetButtonId : int {
    IDCANCEL_BUTTON = 2,
    ID_WIZBACK = 12323,
    ID_WIZNEXT = 12324,
    ID_WIZFINISH = 12325,
};

// German for a code starting with "de", English for anything else.
bool IsGermanLanguage(std::string_view languageCode);

// The string with that id, or an empty string when the table has none.
std::string LoadResString(int id, std::string_view languageCode);

// Like LoadResString, but leaves text untouched when the id is unknown, so that
// a caller keeps the text it already shows.
bool LoadResString(int id, std::string_view languageCode, std::string& text);

// The text of control controlId in dialog template dialogId (-1 is the unnamed
// "Port:" label of the connect page), or empty when there is none.
std::string LoadDialogText(int dialogId, int controlId, std::string_view languageCode);
