/*
 * Maps numeric ids to English and German texts, for the program's messages and for the labels of
 * its dialog controls. Each text lives in one of two constant tables and is found by a linear
 * search in table order. A language code chooses between the two texts of the entry found. Message
 * ids are looked up alone, while dialog texts are keyed by a dialog id and a control id together.
 * Texts still carry their printf-style placeholders, since nothing here formats them.
 */
#include "resources/ui_strings.h"

#include <algorithm>
#include <iterator>

namespace {

// One message with both of its texts: static string literals, so a pointer into them stays valid
// for the whole run.
struct UiString {
    // Either an IDS_ constant or a bare number from 400 to 416. It must be unique, because the
    // search stops at the first match and a later entry with the same id would never be returned.
    int id;
    // Returned for every language code that IsGermanLanguage rejects, including an empty one. Keep
    // its placeholders the same in kind and order as the German text's, because which of the two
    // is returned depends only on the language code.
    const char* english;
    const char* german;
};

// The order of entries does not matter except among duplicate ids, since find_if walks the table
// from the start and compares one id per entry. The bare numbers skip 415: looking up 415 finds
// nothing and returns false.
constexpr UiString kStrings[] = {
    {IDS_SUBTITLE_UPDATE, "Update operation", "Updatevorgang"},
    {IDS_CAPTION, "TarvikUpdater", "TarvikUpdater"},
    {IDS_HEADER_TITLE, "Flash Tarvik firmware", "Tarvik-Firmware flashen"},
    {IDS_SUBTITLE_CONNECT, "Connect to Tarvik", "Mit Tarvik verbinden"},
    {IDS_SUBTITLE_INFO, "Tarvik info", "Tarvik-Info"},

    {IDS_DETECTING_BAUD_RATE, "Detecting baud rate...", "Automatische Erkennung der Baudrate..."},
    {IDS_CONNECTED_VIA_COM, "Established connection to Coder via COM%d.",
     "Verbindung zum Coder via COM%d hergestellt."},
    {IDS_CONNECTED_VIA_TCP, "Connection to Coder (%s:%d) established.",
     "Verbindung zum Coder (%s:%d) hergestellt."},
    {IDS_CONNECT_FAILED, "Could not connect to Coder!",
     "Verbindungsaufbau zum Coder fehlgeschlagen!"},
    {IDS_BAUD_RATE, "Baud rate: %d", "Baudrate: %d"},
    {IDS_BAUD_RATE_UNKNOWN, "Could not detect baud rate.",
     "Baudrate konnte nicht ermittelt werden."},
    {IDS_NO_DSP_FILE,
     "Cannot find the file with the DSP firmware!\nContinue with flashing the device firmware "
     "only?",
     "DSP-Firmwaredatei konnte nicht gefunden werden!\nSoll die Gerätefirmware alleine "
     "aktualisiert werden?"},
    {IDS_BIOS_RUNNING, "The Coder is running the Bios!", "Der Coder befindet sich im Bios!"},
    {IDS_BIOS_RESTART_HINT, "You can restart the update operation by pressing \"Next >\".",
     "Der Update-Vorgang kann mit \"Weiter >\" neu gestartet werden."},
    {IDS_STARTING_UPDATE, "Starting firmware update...", "Starte Firmware-Update..."},
    {IDS_TRANSFERRING_DATA, "Transferring data...", "Übertrage Daten..."},
    {IDS_CONNECTING_BIOS, "Connecting to Bios...", "Verbindungsaufbau zum Bios..."},
    {IDS_UPDATE_FAILED, "Update operation failed!", "Updatevorgang fehlgeschlagen!"},
    {IDS_UPDATE_SUCCEEDED, "Update operation successfully finished.",
     "Updatevorgang erfolgreich beendet."},
    {IDS_FINISH, "Finish", "Beenden"},
    {IDS_FINALIZING, "Finalize flash programming and restart the Coder...",
     "Flashprogrammierung abschließen und Coder neu starten..."},
    {IDS_BACK_TO_START, "<< Start", "<< Start"},
    {IDS_NO_FIRMWARE_FILE, "Cannot find the file with the Tarvik firmware!",
     "Tarvik-Firmwaredatei konnte nicht gefunden werden!"},

    {IDS_BLOCK_BIT6_TOGGLES, "Bit6 toggles.", "Bit6 toggelt fuer immer."},
    {IDS_BLOCK_BIT7_INVERTED, "Bit 7 still inverted.", "Bit 7 ist invertiert."},
    {IDS_BLOCK_VERIFY_FAILED, "Verify failed.", "Verify fehlgeschlagen."},

    {IDS_PORT_NO_PERMISSION, "no permission; join the group dialout and log in again",
     "keine Berechtigung; Mitglied der Gruppe dialout werden und neu anmelden"},
    {IDS_PORT_IN_USE, "in use by another program", "von einem anderen Programm belegt"},
    {IDS_PORT_MISSING, "no such device", "Gerät nicht vorhanden"},
    {IDS_PORT_NOT_SERIAL, "not a serial port", "keine serielle Schnittstelle"},
    {IDS_PORT_CANNOT_OPEN, "cannot be opened", "kann nicht geöffnet werden"},
    {IDS_PORT_LOCK_FAILED, "the updater's lock file %s cannot be used (%s); nothing was sent",
     "die Sperrdatei %s des Updaters ist nicht nutzbar (%s); es wurde nichts gesendet"},
    {IDS_LOCK_NOT_A_FILE, "it is a link, a folder or a device, not a plain file",
     "sie ist ein Link, ein Ordner oder ein Gerät, keine einfache Datei"},
    {IDS_PORT_NO_PERMISSION_ADMIN, "no permission; ask an administrator for access to the port",
     "keine Berechtigung; den Administrator um Zugriff auf die Schnittstelle bitten"},
    {IDS_PORT_REMOTE_UNREACHABLE,
     "the device server cannot be reached; check its address and port, and the network",
     "der Geräteserver ist nicht erreichbar; Adresse und Port des Geräteservers und das "
     "Netzwerk prüfen"},
    {IDS_PORT_REMOTE_NO_RFC2217,
     "the device server does not speak RFC 2217 on this port; check that the port is "
     "configured for RFC 2217 (Telnet with COM port control)",
     "der Geräteserver spricht an diesem Port kein RFC 2217; prüfen, dass der Port für "
     "RFC 2217 (Telnet mit COM-Port-Steuerung) eingerichtet ist"},
    {IDS_PORT_REMOTE_CLOSED,
     "the device server closed the connection; check that no other client holds its port "
     "and that the port is configured for RFC 2217",
     "der Geräteserver hat die Verbindung beendet; prüfen, dass kein anderer Client seinen "
     "Port belegt und dass der Port für RFC 2217 eingerichtet ist"},
    {IDS_PORT_REMOTE_SETTINGS_REFUSED,
     "the device server did not confirm the baud rate or 8N1; check the port's settings at "
     "the device server",
     "der Geräteserver hat die Baudrate oder 8N1 nicht bestätigt; die Einstellungen des "
     "Ports am Geräteserver prüfen"},
    {IDS_PORT_REMOTE_LOST,
     "the connection to the device server was lost; check the network and the device server, "
     "then run the update again",
     "die Verbindung zum Geräteserver ist abgebrochen; Netzwerk und Geräteserver prüfen und "
     "das Update erneut starten"},
    {IDS_PORT_REMOTE_NAME_NOT_FOUND,
     "the device server's host name is not known; check the name, or give its address",
     "der Hostname des Geräteservers ist unbekannt; den Namen prüfen oder seine Adresse "
     "angeben"},
    {IDS_PORT_REMOTE_SILENT,
     "%s: the Coder or its device server stopped answering; check that the device server "
     "runs, its serial line to the Coder and the network, then run the update again",
     "%s: der Coder oder sein Geräteserver antwortet nicht mehr; prüfen, dass der "
     "Geräteserver läuft, seine serielle Leitung zum Coder und das Netzwerk, dann das Update "
     "erneut starten"},
    {IDS_PORT_REMOTE_LOOKUP_FAILED,
     "the device server's host name could not be looked up (the name service did not answer); "
     "check the network and its name service, or give the server's address",
     "der Hostname des Geräteservers konnte nicht aufgelöst werden (der Namensdienst hat nicht "
     "geantwortet); Netzwerk und Namensdienst prüfen oder die Adresse des Servers angeben"},

    {400, "Could not connect to the Coder.", "Verbindungsaufbau zum Coder fehlgeschlagen."},
    {401, "Error while starting the flash operation.", "Fehler beim Starten des Flashvorgangs."},
    {402, "Could not connect to the Bios.", "Verbindungsaufbau zum Bios fehlgeschlagen."},
    {403, "Bios doesn't respond.", "Bios antwortet nicht."},
    {404, "Error while erasing the flash.", "Fehler beim Löschen des Flashs."},
    {405, "Cannot open file.", "Datei konnte nicht geöffnet werden."},
    {406, "Cannot open the file with the Coder firmware.",
     "Coder-Firmwaredatei konnte nicht geöffnet werden."},
    {407, "Cannot open the file with the DSP samples.",
     "DSP-Samplesdatei konnte nicht geöffnet werden."},
    {408, "Cannot open the file with the DSP firmware.",
     "DSP-Firmwaredatei konnte nicht geöffnet werden."},
    {409, "Error while flashing.", "Fehler beim Flashen."},
    {410, "Error while flashing the Coder firmware.", "Fehler beim Flashen der Coder-Firmware."},
    {411, "Error while flashing the DSP samples.", "Fehler beim Flashen der DSP-Samples."},
    {412, "Error while flashing the DSP firmware.", "Fehler beim Flashen der DSP-Firmware."},
    {413, "Error while finalizing the flash programming.",
     "Fehler beim Abschließen der Flashprogrammierung."},
    {414, "Error while re-establishing the connection to the Coder.",
     "Fehler beim Wiederherstellen der Verbindung zum Coder."},
    {416, "The Coder came back in its Bios after the flash programming.",
     "Der Coder ist nach der Flashprogrammierung wieder im Bios gestartet."},

    {IDS_FILE_MISSING, "The file %s does not exist.", "Die Datei %s existiert nicht."},
    {IDS_FILE_NOT_REGULAR, "%s is not a regular file (but a FIFO, a device or a folder).",
     "%s ist keine gewöhnliche Datei (sondern eine FIFO, ein Gerät oder ein Ordner)."},
    {IDS_FILE_UNREADABLE, "The file %s cannot be read.", "Die Datei %s kann nicht gelesen werden."},
    {IDS_FILE_EMPTY, "The file %s is empty.", "Die Datei %s ist leer."},
    {IDS_FILE_TOO_LARGE, "The file %s is too large: it would run past the end of the flash.",
     "Die Datei %s ist zu groß: sie reicht über das Ende des Flashs hinaus."},
    {IDS_FILES_OVERLAP,
     "The file %s is too large: it runs into the part of the flash where the DSP firmware %s "
     "goes.",
     "Die Datei %s ist zu groß: sie reicht in den Teil des Flashs, in den die DSP-Firmware %s "
     "gehört."},
    {IDS_FILE_NOT_ERASED,
     "The file %s is too large: it runs past the part of the flash that the update erases for "
     "it (at most %s bytes fit).",
     "Die Datei %s ist zu groß: sie reicht über den Teil des Flashs hinaus, den das Update für "
     "sie löscht (höchstens %s Bytes passen hinein)."},
    {IDS_ERASE_PART_FAILED, "Erasing flash part %d failed: %s",
     "Löschen von Flash-Teil %d fehlgeschlagen: %s"},
    {IDS_BACK_IN_BIOS,
     "The new firmware is not running. Switch the Coder off and on again, then run the update "
     "again.",
     "Die neue Firmware läuft nicht. Schalten Sie den Coder aus und wieder ein und starten Sie "
     "das Update erneut."},
    {IDS_OTHER_FILES_PRESENT, "Using %s, the first by name; also present: %s",
     "Verwendet wird %s, die erste nach Namen; ebenfalls vorhanden: %s"},
    {IDS_UPDATE_INTERRUPTED, "Update operation interrupted.", "Updatevorgang abgebrochen."},
    {IDS_LEFT_RUNNING_FIRMWARE, "The Coder still runs its old firmware.",
     "Der Coder läuft weiter mit seiner alten Firmware."},
    {IDS_LEFT_IN_BIOS, "The Coder waits in its Bios; its firmware is not changed yet.",
     "Der Coder wartet im Bios; seine Firmware ist noch unverändert."},
    {IDS_LEFT_PARTLY_WRITTEN,
     "The Coder waits in its Bios; its firmware is erased or only partly written.",
     "Der Coder wartet im Bios; seine Firmware ist gelöscht oder nur teilweise geschrieben."},
    {IDS_LEFT_RESTARTING, "The new firmware is written completely; the Coder is restarting.",
     "Die neue Firmware ist vollständig geschrieben; der Coder startet neu."},
    {IDS_CLI_RUN_AGAIN_TO_UPDATE, "Run tarvik-cli again to update it.",
     "Rufen Sie tarvik-cli erneut auf, um es zu aktualisieren."},
    {IDS_CLI_RUN_AGAIN_TO_FINISH, "Run tarvik-cli again to finish the update.",
     "Rufen Sie tarvik-cli erneut auf, um das Update abzuschließen."},
    {IDS_CLI_CHECK_NEW_VERSION, "Run tarvik-cli --check to see its new version.",
     "Rufen Sie tarvik-cli --check auf, um die neue Version zu sehen."},
    {IDS_CLI_BIOS_RESTART_HINT, "You can restart the update operation by running tarvik-cli again.",
     "Der Updatevorgang kann durch erneuten Aufruf von tarvik-cli neu gestartet werden."},
    {IDS_LOG_NOT_WRITTEN, "The log file %s cannot be written: %s",
     "Die Logdatei %s kann nicht geschrieben werden: %s"},
    {IDS_LOG_NOT_A_FILE,
     "The log file %s is not written: it is a link, a folder, a device or a second name of "
     "another file, not a plain file of its own.",
     "Die Logdatei %s wird nicht geschrieben: sie ist ein Link, ein Ordner, ein Gerät oder ein "
     "zweiter Name einer anderen Datei, keine eigene einfache Datei."},
    {IDS_LOG_MOVED,
     "The log file %s belongs to another run that is still going; this run's log is %s.",
     "Die Logdatei %s gehört zu einem anderen Lauf, der noch andauert; das Log dieses Laufs "
     "ist %s."},
    {IDS_LOG_ALL_HELD,
     "The log file %s is not written: it and every other name for it belong to other runs "
     "that are still going.",
     "Die Logdatei %s wird nicht geschrieben: sie und jeder andere Name für sie gehören zu "
     "anderen Läufen, die noch andauern."},
    {IDS_FILE_CHANGED, "The file %s is not the one that was checked for this run.",
     "Die Datei %s ist nicht die für diesen Lauf geprüfte."},
    {IDS_HISTORY_NOT_WRITTEN, "The update history %s could not take this run's record: %s",
     "Der Update-Verlauf %s konnte den Eintrag dieses Laufs nicht aufnehmen: %s"},
    {IDS_PORT_NO_ANSWER, "no answer at any baud rate", "bei keiner Baudrate eine Antwort"},
    {IDS_CONNECT_ADVICE,
     "Check the cable, that the Coder is switched on, and that this is the port it is "
     "connected to.",
     "Prüfen Sie das Kabel, ob der Coder eingeschaltet ist und ob er an diesem Port "
     "angeschlossen ist."},
    {IDS_UPDATE_BIOS_HINT,
     "The Coder now waits in its Bios: press \"<< Start\", then \"Next >\" to finish the "
     "update.",
     "Der Coder wartet jetzt im Bios: Drücken Sie \"<< Start\" und dann \"Weiter >\", um das "
     "Update abzuschließen."},
    {IDS_LOG_FILE_AT, "Log file: %s", "Logdatei: %s"},
    {IDS_NO_LOG_VIEWER, "No program is set up to show text files. The log file is:\n%s",
     "Es ist kein Programm zum Anzeigen von Textdateien eingerichtet. Die Logdatei ist:\n%s"},
    {IDS_COPY_LOG_PATH, "Copy path", "Pfad kopieren"},
    {IDS_PORT_WENT_AWAY, "The serial port %s went away.",
     "Die serielle Schnittstelle %s ist nicht mehr vorhanden."},
    {IDS_PORT_WENT_AWAY_ADVICE, "Plug it in again, then run the update again.",
     "Stecken Sie sie wieder ein und starten Sie dann das Update erneut."},
    {IDS_TRANSFER_BLOCKS, "Block %d of %d", "Block %d von %d"},
    {IDS_TRANSFER_BLOCKS_LEFT, "Block %d of %d, %s left", "Block %d von %d, noch %s"},
};

// One control's label. Its key is the pair, because a control id alone repeats across dialogs:
// 1008 is "Port:" on the connect page and "Current firmware version:" on the info page.
struct DialogText {
    int dialogId;
    // -1 appears for the connect page's "Port:" label. That entry is still found by its pair
    // (IDD_CONNECT_PAGE, -1), but a second -1 on the same page would never be found.
    int controlId;
    const char* english;
    const char* german;
};

// Searched like kStrings, front to back, so a repeated (dialog, control) pair yields its first
// entry. The entries are grouped by dialog only so that they are easier to read.
constexpr DialogText kDialogTexts[] = {
    // The wizard's own buttons; "Next >" is quoted by the page texts.
    {kSheetButtons, ID_WIZBACK, "< &Back", "< &Zurück"},
    {kSheetButtons, ID_WIZNEXT, "&Next >", "&Weiter >"},
    {kSheetButtons, ID_WIZFINISH, "Finish", "Fertig stellen"},
    {kSheetButtons, IDCANCEL_BUTTON, "Cancel", "Abbrechen"},

    {IDD_CONNECT_PAGE, 1002, "Use serial connection", "Serielle Verbindung"},
    {IDD_CONNECT_PAGE, -1, "Port:", "Port:"},
    {IDD_CONNECT_PAGE, 1004, "Use TCP/IP connection", "TCP/IP-Verbindung"},
    {IDD_CONNECT_PAGE, 1007, "IP address / Host name:", "IP-Adresse / Hostname:"},
    {IDD_CONNECT_PAGE, 1008, "Port:", "Port:"},

    {IDD_INFO_PAGE, 1006, "Connecting to Coder...", "Verbindungsaufbau zum Coder..."},
    {IDD_INFO_PAGE, 1008, "Current firmware version:", "Aktuelle Firmwareversion: "},
    {IDD_INFO_PAGE, 1009, "Firmware version to flash:", "Zu flashende Firmwareversion:"},
    {IDD_INFO_PAGE, 1010,
     "Press \"Next >\" to start the update, \"Cancel\" to quit without changes.",
     "Drücken Sie \"Weiter >\", um den Flashvorgang zu starten,\n\"Abbrechen\" , um keine Änderung "
     "vorzunehmen."},

    {IDD_UPDATE_PAGE, 1013, "Starting firmware update...", "Starte Firmware-Update..."},
    {IDD_UPDATE_PAGE, 1010, "1. Coder firmware", "1. Coder-Firmware"},
    {IDD_UPDATE_PAGE, 1009, "2. DSP samples", "2. DSP-Samples"},
    {IDD_UPDATE_PAGE, 1011, "3. DSP firmware", "3. DSP-Firmware"},
    {IDD_UPDATE_PAGE, 1018, "Current firmware version: ", "Aktuelle Firmwareversion: "},
    {IDD_UPDATE_PAGE, 1014, "Show log file...", "Logdatei zeigen..."},
};

// Returns a pointer into a table entry rather than a copy. The callers copy it into a std::string,
// so it never dangles.
const char* Pick(const char* english, const char* german, std::string_view languageCode) {
    return IsGermanLanguage(languageCode) ? german : english;
}

}  // namespace

// Only the first two characters count, and they are compared case-sensitively. For example,
// "de-AT" and "de" give German, while "DE", "d", "en-US" and "" give English. substr with position
// 0 is valid even on an empty view, which then compares unequal.
bool IsGermanLanguage(std::string_view languageCode) {
    return languageCode.substr(0, 2) == "de";
}

// The result tells whether the id exists, so a caller can tell a missing entry apart from a text
// that happens to be empty.
bool LoadResString(int id, std::string_view languageCode, std::string& text) {
    const auto* entry = std::find_if(std::begin(kStrings), std::end(kStrings),
                                     [id](const UiString& s) { return s.id == id; });
    // An unknown id, for example 415, returns false and leaves `text` exactly as it was.
    if (entry == std::end(kStrings)) {
        return false;
    }
    // Assigning from the const char* copies the literal's characters into `text`, replacing what
    // it held.
    text = Pick(entry->english, entry->german, languageCode);
    return true;
}

// Gives an empty string for an unknown id. Every entry in kStrings has non-empty texts in both
// languages, so empty here can only mean "not found".
std::string LoadResString(int id, std::string_view languageCode) {
    std::string text;
    // The bool is ignored on purpose: `text` starts empty and stays empty when the id is missing.
    LoadResString(id, languageCode, text);
    return text;
}

// Both ids must match the same entry. For example, (IDD_INFO_PAGE, 1010) gives the "Press \"Next
// >\"..." text, while (IDD_UPDATE_PAGE, 1010) gives "1. Coder firmware".
std::string LoadDialogText(int dialogId, int controlId, std::string_view languageCode) {
    const auto* entry = std::find_if(
        std::begin(kDialogTexts), std::end(kDialogTexts),
        [&](const DialogText& t) { return t.dialogId == dialogId && t.controlId == controlId; });
    // An unknown pair gives an empty string, and no table entry is empty, so an empty result means
    // not found.
    if (entry == std::end(kDialogTexts)) {
        return {};
    }
    // The returned pointer converts into a new std::string, so the caller owns a copy.
    return Pick(entry->english, entry->german, languageCode);
}
