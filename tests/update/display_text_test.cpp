/*
 * Tests the functions that turn connection and update results into the texts shown to the user, in
 * English and German. They cover the status and detail of connect outcomes and of finished or
 * interrupted updates, messages for ports that cannot be opened, go silent or went away, the hint
 * to finish from the Bios, and log and lock file problems. Several tests map or override COM
 * numbers to device paths or remote addresses, since the texts name a port by what it stands for.
 * System error texts are compared through std::system_category, so expectations follow the
 * platform's wording.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include "platform/com_port_map.h"
#include "platform/written_file.h"
#include "tests/support/port_map.h"
#include "uecp/error_codes.h"
#include "update/display_text.h"
#include "update/notifications.h"
#include "update/update_result.h"

namespace {

TEST(DisplayTextTest, ReplacesEveryDeviceWordCaseSensitively) {
    // Only "Coder" spelled with a capital C is replaced, so lower-case "coder" stays.
    EXPECT_EQ(ReplaceDeviceWord("Coder to Coder, coder"), "Tarvik to Tarvik, coder");
    // No word boundary is needed: both halves of "CoderCoder" are replaced.
    EXPECT_EQ(ReplaceDeviceWord("CoderCoder"), "TarvikTarvik");
    EXPECT_EQ(ReplaceDeviceWord(""), "");
}

TEST(DisplayTextTest, ConnectOutcomesShowTheWizardsTexts) {
    // The COM number goes into the status and the baud rate into the detail; versions are shown
    // for the firmware outcome but not for the Bios one.
    const ConnectText firmware = ConnectOutcomeText(CONNECT_FIRMWARE, 5, 2400, "en");
    EXPECT_EQ(firmware.status, "Established connection to Tarvik via COM5.");
    EXPECT_EQ(firmware.detail, "Baud rate: 2400");
    EXPECT_TRUE(firmware.showVersions);
    EXPECT_FALSE(firmware.failed);

    const ConnectText failed = ConnectOutcomeText(CONNECT_FAILED, 5, 9600, "de");
    EXPECT_EQ(failed.status, "Verbindungsaufbau zum Tarvik fehlgeschlagen!");
    EXPECT_EQ(failed.detail, "Baudrate konnte nicht ermittelt werden.");
    EXPECT_TRUE(failed.failed);

    const ConnectText bios = ConnectOutcomeText(CONNECT_BIOS, 5, 115200, "en");
    EXPECT_EQ(bios.status, "The Tarvik is running the Bios!");
    EXPECT_FALSE(bios.showVersions);
}

TEST(DisplayTextTest, PortOpenFailureSaysWhyInTheLanguage) {
    const SerialOpenResult opened{SerialOpenStatus::kOk, 0, "/dev/ttyUSB0"};
    // A port that opened gives no text, and port -1 means none was chosen, which gives none
    // whatever the status.
    EXPECT_EQ(PortOpenFailureText(9, opened, "en"), "");
    const SerialOpenResult none{SerialOpenStatus::kNoSuchDevice, ENOENT, ""};
    EXPECT_EQ(PortOpenFailureText(-1, none, "en"), "") << "no port chosen";

    const SerialOpenResult denied{SerialOpenStatus::kNoPermission, EACCES, "/dev/ttyUSB0"};
    // Statuses with words of their own follow a prefix of COM number and path in parentheses.
    EXPECT_EQ(PortOpenFailureText(9, denied, "en"),
              "COM9 (/dev/ttyUSB0): no permission; join the group dialout and log in again");
    EXPECT_EQ(PortOpenFailureText(9, denied, "de"),
              "COM9 (/dev/ttyUSB0): keine Berechtigung; Mitglied der Gruppe dialout werden und "
              "neu anmelden");

    const SerialOpenResult file{SerialOpenStatus::kNotATerminal, ENOTTY, "/tmp/x"};
    EXPECT_EQ(PortOpenFailureText(2, file, "en"), "COM2 (/tmp/x): not a serial port");

    // A reason without words of its own carries the system's.
    const SerialOpenResult refused{SerialOpenStatus::kSettingsRefused, EIO, "/dev/ttyS0"};
    // A status without words of its own gets the system's message for its errno in parentheses.
    EXPECT_EQ(PortOpenFailureText(1, refused, "en"),
              "COM1 (/dev/ttyS0): cannot be opened (" + std::system_category().message(EIO) + ")");
}

struct OutcomeCase {
    int result;
    int blockError;
    const char* language;
    const char* detail;
};

// gtest prints a failing parameter through this instead of as raw bytes.
void PrintTo(const OutcomeCase& c, std::ostream* out) {
    *out << "result " << c.result << ", block error " << c.blockError << ", " << c.language;
}

class UpdateOutcomeTextTest : public testing::TestWithParam<OutcomeCase> {};

TEST_P(UpdateOutcomeTextTest, DetailIsTheResultTextAndForAFailedPartTheBlockError) {
    const OutcomeCase& c = GetParam();
    // Every case is a failure; for the flash failures a second line gives the reason that belongs
    // to the block error.
    const UpdateDoneText text = UpdateOutcomeText(c.result, c.blockError, c.language);
    EXPECT_TRUE(text.failed);
    EXPECT_EQ(text.detail, c.detail);
}

INSTANTIATE_TEST_SUITE_P(
    Results, UpdateOutcomeTextTest,
    testing::Values(OutcomeCase{UPDATE_NO_CONNECTION, 0, "en", "Could not connect to the Tarvik."},
                    OutcomeCase{UPDATE_BIOS_SILENT, 0, "en", "Bios doesn't respond."},
                    OutcomeCase{UPDATE_FIRMWARE_FLASH_FAILED, 30, "en",
                                "Error while flashing the Tarvik firmware.\nBit 7 still inverted."},
                    OutcomeCase{UPDATE_DSP_FLASH_FAILED, 29, "en",
                                "Error while flashing the DSP firmware.\nBit6 toggles."},
                    OutcomeCase{UPDATE_DSP_FLASH_FAILED, 31, "de",
                                "Fehler beim Flashen der DSP-Firmware.\nVerify fehlgeschlagen."},
                    OutcomeCase{UPDATE_RECONNECT_FAILED, 0, "de",
                                "Fehler beim Wiederherstellen der Verbindung zum Tarvik."}),
    [](const testing::TestParamInfo<OutcomeCase>& info) {
        // gtest needs distinct names made of letters, digits and underscores; result, any block
        // error and language together tell the six cases apart, e.g. the result number followed by
        // Block31German.
        std::string name = "Result" + std::to_string(info.param.result);
        if (info.param.blockError != 0) {
            name += "Block" + std::to_string(info.param.blockError);
        }
        return name + (std::string(info.param.language) == "de" ? "German" : "English");
    });

// What the run found out adds a line that says why, in the language shown.
TEST(DisplayTextTest, DetailNamesTheFailedErase) {
    UpdateDetail erase;
    erase.erasePart = 1;
    erase.eraseError = 6;
    // The second line holds GetErrorText(6), which follows the shared StringManager's language
    // rather than the "de" given here, so the German expectation also uses whatever that call
    // returns.
    EXPECT_EQ(UpdateOutcomeText(UPDATE_ERASE_FAILED, 0, "en", erase).detail,
              "Error while erasing the flash.\nErasing flash part 1 failed: " + GetErrorText(6));
    EXPECT_EQ(UpdateOutcomeText(UPDATE_ERASE_FAILED, 0, "de", erase).detail,
              "Fehler beim Löschen des Flashs.\nLöschen von Flash-Teil 1 fehlgeschlagen: " +
                  GetErrorText(6));
}

// The new firmware does not run: a failure, which says plainly what happened
// and what to do.
TEST(DisplayTextTest, BackInTheBootLoaderIsAFailureThatSaysWhatToDo) {
    UpdateDetail back;
    back.backInBios = true;
    // Coming back in the Bios counts as failed and gets the general failure status; the detail
    // says what happened and what to do.
    const UpdateDoneText english = UpdateOutcomeText(UPDATE_BACK_IN_BIOS, 0, "en", back);
    EXPECT_TRUE(english.failed);
    EXPECT_EQ(english.status, "Update operation failed!");
    EXPECT_EQ(english.detail,
              "The Tarvik came back in its Bios after the flash programming.\n"
              "The new firmware is not running. Switch the Tarvik off and on again, then run the "
              "update again.");
    EXPECT_EQ(UpdateOutcomeText(UPDATE_BACK_IN_BIOS, 0, "de", back).detail,
              "Der Tarvik ist nach der Flashprogrammierung wieder im Bios gestartet.\n"
              "Die neue Firmware läuft nicht. Schalten Sie den Tarvik aus und wieder ein und "
              "starten Sie das Update erneut.");
    // UpdateResultName gives the enumerator spelled out.
    EXPECT_STREQ(UpdateResultName(UPDATE_BACK_IN_BIOS), "UPDATE_BACK_IN_BIOS");
}

// A remote line whose device server went away is said as a port that went
// away, naming its endpoint; after the transfer, the detail says that the new
// firmware is complete.
TEST(DisplayTextTest, ALostRemoteLineIsSaidAsLostWithItsEndpoint) {
    const PortMap ports;
    // COM12 is mapped to a remote address; the text shows its host in lower case, "Site-B"
    // becoming "site-b".
    ASSERT_TRUE(ports.Map(12, "rfc2217://Site-B:4001"));
    EXPECT_EQ(PortWentAwayText(12, "en"),
              "COM12 (rfc2217://site-b:4001): the connection to the device server was lost; "
              "check the network and the device server, then run the update again");
    EXPECT_EQ(PortWentAwayText(12, "de"),
              "COM12 (rfc2217://site-b:4001): die Verbindung zum Geräteserver ist abgebrochen; "
              "Netzwerk und Geräteserver prüfen und das Update erneut starten");

    UpdateDetail lost;
    lost.portLost = true;
    lost.remoteLineLost = "rfc2217://site-b:4001";
    // With lostAfterTransfer the detail adds that the firmware is complete; without it, the
    // no-Bios-connection result shows only its own line even though the port was lost.
    lost.lostAfterTransfer = true;
    EXPECT_EQ(UpdateOutcomeText(UPDATE_RECONNECT_FAILED, 0, "en", lost).detail,
              "Error while re-establishing the connection to the Tarvik.\nThe new firmware is "
              "written completely; the Tarvik is restarting.");
    lost.lostAfterTransfer = false;
    EXPECT_EQ(UpdateOutcomeText(UPDATE_NO_BIOS_CONNECTION, 0, "de", lost).detail,
              "Verbindungsaufbau zum Bios fehlgeschlagen.");
}

// A remote line given for the run has no COM number of the user's: it is
// called by its address alone.
TEST(DisplayTextTest, ALostRemoteLineGivenForTheRunIsCalledByItsAddress) {
    const PortMap ports;
    // Overridden for the run, the remote line is named by its address alone with no COM prefix;
    // the override is cleared at the end so later tests see none, and a failed EXPECT still
    // reaches that line.
    OverrideComPortDevice(3, "rfc2217://[2001:db8::7]:4001");
    EXPECT_EQ(PortWentAwayText(3, "en"),
              "rfc2217://[2001:db8::7]:4001: the connection to the device server was lost; "
              "check the network and the device server, then run the update again");
    OverrideComPortDevice(3, "");
}

// A remote line that stayed connected while nothing answered names its
// address, and that the device or its server stopped answering.
TEST(DisplayTextTest, ASilentRemoteLineNamesItsAddressAndItsServer) {
    UpdateDetail silent;
    silent.remoteLineSilent = "rfc2217://site-b:4001";
    // The silence line comes third, after the result line and the block error's text.
    EXPECT_EQ(
        UpdateOutcomeText(UPDATE_FIRMWARE_FLASH_FAILED, IDS_ERR_READ_TIMEOUT, "en", silent).detail,
        "Error while flashing the Tarvik firmware.\n" + GetErrorText(IDS_ERR_READ_TIMEOUT) +
            "\nrfc2217://site-b:4001: the Tarvik or its device server stopped answering; check "
            "that the device server runs, its serial line to the Tarvik and the network, then "
            "run the update again");
    EXPECT_EQ(SilentRemoteLineText("rfc2217://site-b:4001", "de"),
              "rfc2217://site-b:4001: der Tarvik oder sein Geräteserver antwortet nicht mehr; "
              "prüfen, dass der Geräteserver läuft, seine serielle Leitung zum Tarvik und das "
              "Netzwerk, dann das Update erneut starten");
    // Not a remote line, or not silent: no such line.
    EXPECT_EQ(UpdateOutcomeText(UPDATE_FIRMWARE_FLASH_FAILED, IDS_ERR_READ_TIMEOUT, "en", {})
                  .detail.find("stopped answering"),
              std::string::npos);
}

struct RemoteOpenCase {
    SerialOpenStatus status;
    const char* english;
};

// A device server that cannot be had says what failed: an unknown name is not a
// name service that did not answer.
TEST(DisplayTextTest, ARemoteLineThatCannotBeReachedSaysWhatFailed) {
    const PortMap ports;
    ASSERT_TRUE(ports.Map(12, "rfc2217://site-b:4001"));
    const RemoteOpenCase cases[] = {
        {SerialOpenStatus::kRemoteNameNotFound,
         "the device server's host name is not known; check the name, or give its address"},
        {SerialOpenStatus::kRemoteLookupFailed,
         "the device server's host name could not be looked up (the name service did not "
         "answer); check the network and its name service, or give the server's address"},
        {SerialOpenStatus::kRemoteLost,
         "the connection to the device server was lost; check the network and the device "
         "server, then run the update again"},
    };
    // German is only checked to differ from English, which catches a missing translation without
    // spelling out its words.
    for (const RemoteOpenCase& c : cases) {
        const SerialOpenResult result{c.status, 0, "rfc2217://site-b:4001"};
        EXPECT_EQ(PortOpenFailureText(12, result, "en"),
                  std::string("COM12 (rfc2217://site-b:4001): ") + c.english);
        EXPECT_NE(PortOpenFailureText(12, result, "de"),
                  PortOpenFailureText(12, result, "en"));
    }
}

TEST(DisplayTextTest, SuccessShowsTheSuccessLineWithoutDetail) {
    // Success has an empty detail; UpdateStartText gives the transfer wording for true and the
    // starting wording for false.
    const UpdateDoneText text = UpdateOutcomeText(UPDATE_OK, 0, "en");
    EXPECT_FALSE(text.failed);
    EXPECT_EQ(text.status, "Update operation successfully finished.");
    EXPECT_EQ(text.detail, "");
    EXPECT_EQ(UpdateStartText(true, "en"), "Transferring data...");
    EXPECT_EQ(UpdateStartText(false, "en"), "Starting firmware update...");
}

TEST(DisplayTextTest, AnInterruptedUpdateSaysWhereItLeftTheDevice) {
    const struct {
        DeviceStage stage;
        const char* english;
        const char* german;
    } cases[] = {
        {DeviceStage::kFirmwareRunning, "The Tarvik still runs its old firmware.",
         "Der Tarvik läuft weiter mit seiner alten Firmware."},
        {DeviceStage::kInBios, "The Tarvik waits in its Bios; its firmware is not changed yet.",
         "Der Tarvik wartet im Bios; seine Firmware ist noch unverändert."},
        {DeviceStage::kFlashChanged,
         "The Tarvik waits in its Bios; its firmware is erased or only partly written.",
         "Der Tarvik wartet im Bios; seine Firmware ist gelöscht oder nur teilweise "
         "geschrieben."},
        {DeviceStage::kFlashComplete,
         "The new firmware is written completely; the Tarvik is restarting.",
         "Die neue Firmware ist vollständig geschrieben; der Tarvik startet neu."},
    };
    // In each language the status is the same for every stage; only the detail depends on the
    // stage.
    for (const auto& c : cases) {
        const UpdateDoneText english = InterruptedUpdateText(c.stage, "en");
        EXPECT_TRUE(english.failed);
        EXPECT_EQ(english.status, "Update operation interrupted.");
        EXPECT_EQ(english.detail, c.english);
        const UpdateDoneText german = InterruptedUpdateText(c.stage, "de");
        EXPECT_EQ(german.status, "Updatevorgang abgebrochen.");
        EXPECT_EQ(german.detail, c.german);
    }
}

// A port that opened but never answered: which one and what to check. A device
// given by path for the run is called by its path, never by the COM number
// that stands for it inside the program.
TEST(DisplayTextTest, NoAnswerNamesThePortAndTheDeviceAndAdvises) {
    OverrideComPortDevice(7, "/dev/null");
    // Overridden by a path, the port is named by that path both in the text and by PortName, which
    // falls back to "COM7" once the override is cleared.
    EXPECT_EQ(NoAnswerText(7, "en"),
              "/dev/null: no answer at any baud rate\nCheck the cable, that the Tarvik is "
              "switched on, and that this is the port it is connected to.");
    EXPECT_EQ(NoAnswerText(7, "de"),
              "/dev/null: bei keiner Baudrate eine Antwort\nPrüfen Sie das Kabel, ob der "
              "Tarvik eingeschaltet ist und ob er an diesem Port angeschlossen ist.");
    EXPECT_EQ(PortName(7), "/dev/null");
    OverrideComPortDevice(7, "");
    EXPECT_EQ(PortName(7), "COM7");
    EXPECT_EQ(NoAnswerText(-1, "en"), "") << "no port chosen";
}

TEST(DisplayTextTest, TheBootLoaderHintOnlyWhereTheUpdateLeftTheDeviceThere) {
    const std::string english =
        "The Tarvik now waits in its Bios: press \"<< Start\", then \"Next >\" to finish the "
        "update.";
    const std::string german =
        "Der Tarvik wartet jetzt im Bios: Drücken Sie \"<< Start\" und dann \"Weiter >\", um das "
        "Update abzuschließen.";
    // The hint appears only when the device was left waiting in the Bios and the result is one
    // that a fresh start can finish; open failures, an interruption and success give none.
    for (DeviceStage stage : {DeviceStage::kInBios, DeviceStage::kFlashChanged}) {
        for (int result : {UPDATE_BIOS_SILENT, UPDATE_ERASE_FAILED, UPDATE_FIRMWARE_FLASH_FAILED,
                           UPDATE_DSP_FLASH_FAILED, UPDATE_FINISH_FAILED}) {
            EXPECT_EQ(BiosWaitHint(result, stage, "en"), english) << result;
            EXPECT_EQ(BiosWaitHint(result, stage, "de"), german) << result;
        }
        // Starting again cannot help a file that cannot be opened; an
        // interruption and a success say what they say.
        for (int result :
             {UPDATE_OK, UPDATE_FIRMWARE_OPEN_FAILED, UPDATE_DSP_OPEN_FAILED, UPDATE_INTERRUPTED}) {
            EXPECT_EQ(BiosWaitHint(result, stage, "en"), "") << result;
        }
    }
    // With the device still on its old firmware, or restarting after a complete flash, there is no
    // hint whatever the result.
    EXPECT_EQ(BiosWaitHint(UPDATE_FIRMWARE_FLASH_FAILED, DeviceStage::kFirmwareRunning, "en"), "");
    EXPECT_EQ(BiosWaitHint(UPDATE_NO_CONNECTION, DeviceStage::kFirmwareRunning, "en"), "");
    EXPECT_EQ(BiosWaitHint(UPDATE_RECONNECT_FAILED, DeviceStage::kFlashComplete, "en"), "");
}

TEST(DisplayTextTest, ALogProblemNamesTheFileAndTheReason) {
    EXPECT_EQ(
        LogProblemText("/x/log.txt", ENOENT, "en"),
        "The log file /x/log.txt cannot be written: " + std::system_category().message(ENOENT));
    // A path containing "%s" comes out unchanged.
    EXPECT_EQ(LogProblemText("/%s/log.txt", ENOSPC, "de"),
              "Die Logdatei /%s/log.txt kann nicht geschrieben werden: " +
                  std::system_category().message(ENOSPC));
    // With errno 0 the colon and reason are left off.
    EXPECT_EQ(LogProblemText("/x/log.txt", 0, "en"), "The log file /x/log.txt cannot be written");
    // kNotAPlainFile gets a sentence of its own in place of a system message.
    EXPECT_EQ(LogProblemText("/x/log.txt", kNotAPlainFile, "en"),
              "The log file /x/log.txt is not written: it is a link, a folder, a device or a second "
              "name of another file, not a plain file of its own.");
    EXPECT_EQ(LogProblemText("/x/log.txt", kNotAPlainFile, "de"),
              "Die Logdatei /x/log.txt wird nicht geschrieben: sie ist ein Link, ein Ordner, ein "
              "Gerät oder ein zweiter Name einer anderen Datei, keine eigene einfache Datei.");
}

// A lock that cannot be taken is named with the reason, and the run says that
// it sent nothing.
TEST(DisplayTextTest, ALockThatCannotBeTakenNamesItsFile) {
    const std::string lock = "/run/lock/TarvikUpdater-dev-ttyUSB0.lock";
    const SerialOpenResult planted{SerialOpenStatus::kLockFailed, kNotAPlainFile, "/dev/ttyUSB0"};
    // The lock path, passed as the fourth argument, appears in the text, which ends by saying that
    // nothing was sent. kNotAPlainFile explains what kind of file is in the way, while an errno
    // such as EACCES brings the system's message.
    EXPECT_EQ(PortOpenFailureText(9, planted, "en", lock),
              "COM9 (/dev/ttyUSB0): the updater's lock file " + lock +
                  " cannot be used (it is a link, a folder or a device, not a plain file); "
                  "nothing was sent");
    EXPECT_EQ(PortOpenFailureText(9, planted, "de", lock),
              "COM9 (/dev/ttyUSB0): die Sperrdatei " + lock +
                  " des Updaters ist nicht nutzbar (sie ist ein Link, ein Ordner oder ein Gerät, "
                  "keine einfache Datei); es wurde nichts gesendet");
    const SerialOpenResult refused{SerialOpenStatus::kLockFailed, EACCES, "/dev/ttyUSB0"};
    EXPECT_EQ(PortOpenFailureText(9, refused, "en", lock),
              "COM9 (/dev/ttyUSB0): the updater's lock file " + lock + " cannot be used (" +
                  std::system_category().message(EACCES) + "); nothing was sent");
}

}  // namespace
