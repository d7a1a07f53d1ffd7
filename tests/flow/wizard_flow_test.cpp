/*
 * Checks the wizard's flow logic in both languages without a window. Page state tables are looked
 * up by state name and compared control by control for text, colour, weight and visibility. A
 * WizardFlow is also driven through the calls a sheet would make (page activations, connect and
 * update results, progress steps, idle and close requests) to check the pages, buttons and answers
 * it produces. The parameterised FlowTest loads the strings and sets the language before each
 * test, and Tr picks the expected text for that language. The WizardFlowSheet tests run in English
 * only.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/flow/page_state_table.h"
#include "app/flow/wizard_flow.h"
#include "resources/ui_strings.h"
#include "uecp/string_manager.h"

namespace {

// Each test runs once per language parameter; the instantiation at the end supplies "en" and "de".
class FlowTest : public ::testing::TestWithParam<std::string> {
protected:
    // Loading the resource strings and setting the language here, before every test, makes the
    // texts the flow produces match the language Tr expects.
    void SetUp() override {
        StringManager::Instance().LoadFromResource();
        StringManager::Instance().SetLanguage(GetParam().c_str());
    }
    bool German() const { return GetParam() == "de"; }
    // Any parameter other than "de" counts as English.
    std::string Tr(const char* english, const char* german) const {
        return German() ? german : english;
    }
};

// Finds a row by its state name, and the first match wins. An unknown name records a non-fatal
// failure and returns the first row so the caller can go on. The table must therefore hold at
// least one row.
const PageStateRow& RowNamed(const std::vector<PageStateRow>& table, const std::string& name) {
    for (const PageStateRow& row : table) {
        if (row.name == name) {
            return row;
        }
    }
    ADD_FAILURE() << "no page state " << name;
    return table.front();
}

// What the pages show in each state, as the wizard has always shown it, plus
// the block count and time left beside the bar.
TEST_P(FlowTest, PageStatesShowTheWizardsTextsAndColours) {
    // One control in one named state. Only the text differs by language; the colour, weight and
    // visibility are the same in both.
    struct Expected {
        const char* state;
        int id;
        const char* english;
        const char* german;
        TextColour colour;
        bool bold;
        bool visible;
    };
    // Hidden controls keep their text. In 5-update-finalizing the progress text still holds a
    // block count while not visible, and in 5-update-starting the DSP row is named but hidden.
    const Expected cases[] = {
        {"2-info-detecting", 1006, "Detecting baud rate...",
         "Automatische Erkennung der Baudrate...", TextColour::kBlack, false, true},
        {"2-info-detecting", 1011, "", "", TextColour::kButtonText, true, false},
        {"3-info-failed", 1006, "Could not connect to Tarvik!",
         "Verbindungsaufbau zum Tarvik fehlgeschlagen!", TextColour::kRed, true, true},
        {"3-info-failed", 1007,
         "Could not detect baud rate.\nCOM5 (/dev/ttyUSB0): in use by another program",
         "Baudrate konnte nicht ermittelt werden.\nCOM5 (/dev/ttyUSB0): von einem anderen "
         "Programm belegt",
         TextColour::kButtonText, false, true},
        {"4-info-firmware", 1006, "Established connection to Tarvik via COM5.",
         "Verbindung zum Tarvik via COM5 hergestellt.", TextColour::kBlack, false, true},
        {"4-info-firmware", 1007, "Baud rate: 2400", "Baudrate: 2400", TextColour::kButtonText,
         false, true},
        {"4-info-firmware", 1011, "V02.10", "V02.10", TextColour::kButtonText, true, true},
        {"4-info-firmware", 1012, "V02.15", "V02.15", TextColour::kButtonText, true, true},
        {"5-update-starting", 1013, "Starting firmware update...", "Starte Firmware-Update...",
         TextColour::kBlack, false, true},
        {"5-update-starting", 1009, "2. DSP firmware", "2. DSP-Firmware", TextColour::kGrey, false,
         false},
        {"5-update-starting", IDC_BUSY, "", "", TextColour::kButtonText, false, true},
        {"5-update-flashing", 1010, "1. Tarvik firmware", "1. Tarvik-Firmware", TextColour::kBlack,
         false, true},
        {"5-update-flashing", IDC_BUSY, "", "", TextColour::kButtonText, false, false},
        {"5-update-flashing", IDC_PROGRESS_TEXT, "Block 11 of 40, 0:08 left",
         "Block 11 von 40, noch 0:08", TextColour::kButtonText, false, true},
        {"5-update-flashing-dsp", 1010, "1. Tarvik firmware", "1. Tarvik-Firmware",
         TextColour::kGrey, false, true},
        {"5-update-flashing-dsp", 1009, "2. DSP firmware", "2. DSP-Firmware", TextColour::kBlack,
         false, true},
        {"5-update-finalizing", 1013, "Finalize flash programming and restart the Tarvik...",
         "Flashprogrammierung abschließen und Tarvik neu starten...", TextColour::kBlack, false,
         true},
        {"5-update-finalizing", IDC_PROGRESS_TEXT, "Block 3 of 12, 0:03 left",
         "Block 3 von 12, noch 0:03", TextColour::kButtonText, false, false},
        {"6-update-success", 1013, "Update operation successfully finished.",
         "Updatevorgang erfolgreich beendet.", TextColour::kBlack, false, true},
        {"6-update-success", 1019, "V02.15", "V02.15", TextColour::kButtonText, true, true},
        {"6-update-success", 1014, "Show log file...", "Logdatei zeigen...",
         TextColour::kButtonText, false, false},
        {"8-info-bios", 1006, "The Tarvik is running the Bios!",
         "Der Tarvik befindet sich im Bios!", TextColour::kBlack, false, true},
        {"8-info-bios", 1007, "You can restart the update operation by pressing \"Next >\".",
         "Der Update-Vorgang kann mit \"Weiter >\" neu gestartet werden.", TextColour::kButtonText,
         false, true},
        {"7-update-failed-nack", 1013, "Update operation failed!", "Updatevorgang fehlgeschlagen!",
         TextColour::kRed, true, true},
        {"7-update-failed-nack", 1017,
         "Error while flashing the Tarvik firmware.\nBit 7 still inverted.\nThe Tarvik now waits "
         "in its Bios: press \"<< Start\", then \"Next >\" to finish the update.",
         "Fehler beim Flashen der Tarvik-Firmware.\nBit 7 ist invertiert.\nDer Tarvik wartet "
         "jetzt im Bios: Drücken Sie \"<< Start\" und dann \"Weiter >\", um das Update "
         "abzuschließen.",
         TextColour::kButtonText, false, true},
        {"7-update-failed-nack", 1014, "Show log file...", "Logdatei zeigen...",
         TextColour::kButtonText, false, true},
        {"7-update-failed-nack", IDC_LOG_PATH,
         "Log file: /home/tech/TarvikUpdater/TarvikUpdaterLog.txt",
         "Logdatei: /home/tech/TarvikUpdater/TarvikUpdaterLog.txt", TextColour::kButtonText, false,
         true},
        // Each fact once: the port by the device the check opened, the remote
        // line by its endpoint, the Bios by the result's own words.
        {"7-update-port-went-away", 1017,
         "Error while flashing the Tarvik firmware.\nThe serial port COM5 (/dev/ttyUSB0) went "
         "away. Plug it in again, then run the update again.\nThe Tarvik now waits in its Bios: "
         "press \"<< Start\", then \"Next >\" to finish the update.",
         "Fehler beim Flashen der Tarvik-Firmware.\nDie serielle Schnittstelle COM5 (/dev/ttyUSB0) "
         "ist nicht mehr vorhanden. Stecken Sie sie wieder ein und starten Sie dann das Update "
         "erneut.\nDer Tarvik wartet jetzt im Bios: Drücken Sie \"<< Start\" und dann "
         "\"Weiter >\", um das Update abzuschließen.",
         TextColour::kButtonText, false, true},
        {"7-update-remote-line-lost", 1017,
         "Error while flashing the Tarvik firmware.\nrfc2217://site-b.example:4001: the "
         "connection to the device server was lost; check the network and the device server, "
         "then run the update again\nThe Tarvik now waits in its Bios: press \"<< Start\", then "
         "\"Next >\" to finish the update.",
         "Fehler beim Flashen der Tarvik-Firmware.\nrfc2217://site-b.example:4001: die Verbindung "
         "zum Geräteserver ist abgebrochen; Netzwerk und Geräteserver prüfen und das Update "
         "erneut starten\nDer Tarvik wartet jetzt im Bios: Drücken Sie \"<< Start\" und dann "
         "\"Weiter >\", um das Update abzuschließen.",
         TextColour::kButtonText, false, true},
        {"7-update-back-in-bios", 1017,
         "The Tarvik came back in its Bios after the flash programming.\nThe new firmware is not "
         "running. Switch the Tarvik off and on again, then run the update again.",
         "Der Tarvik ist nach der Flashprogrammierung wieder im Bios gestartet.\nDie neue "
         "Firmware läuft nicht. Schalten Sie den Tarvik aus und wieder ein und starten Sie das "
         "Update erneut.",
         TextColour::kButtonText, false, true},
    };
    // The table is built for the test's language, so each row's texts are already translated.
    const std::vector<PageStateRow> table = PageStateTable(GetParam());
    for (const Expected& expected : cases) {
        // One loop checks every case, so the trace names the state and control of any failure.
        SCOPED_TRACE(std::string(expected.state) + ", control " + std::to_string(expected.id));
        // A row's view is indexed by control id, either a raw number or a named IDC_ constant.
        const ControlView& shown = RowNamed(table, expected.state).view[expected.id];
        EXPECT_EQ(shown.text, Tr(expected.english, expected.german));
        EXPECT_EQ(shown.colour, expected.colour);
        EXPECT_EQ(shown.bold, expected.bold);
        EXPECT_EQ(shown.visible, expected.visible);
    }
}

// Back, Next and Cancel in every state; at the end "<< Start" and Finish, and
// Enter means Finish; "<< Start" brings the usual buttons back.
TEST_P(FlowTest, ButtonsFollowTheRun) {
    // Whether the three usual buttons are enabled, whether the end arrangement ("<< Start" and
    // Finish) is shown, and which button Enter triggers.
    struct Expected {
        const char* state;
        bool back, next, cancel, end;
        WizardButton enter;
    };
    // The busy states (detecting, flashing) disable all three buttons. Only the two end states use
    // the end arrangement and make Finish the default.
    const Expected cases[] = {
        {"1-connect", false, true, true, false, WizardButton::kNext},
        {"2-info-detecting", false, false, false, false, WizardButton::kNext},
        {"3-info-failed", true, false, true, false, WizardButton::kNext},
        {"4-info-firmware", true, true, true, false, WizardButton::kNext},
        {"5-update-flashing", false, false, false, false, WizardButton::kNext},
        {"6-update-success", true, false, false, true, WizardButton::kFinish},
        {"8-info-bios", true, true, true, false, WizardButton::kNext},
        {"7-update-failed-nack", true, false, false, true, WizardButton::kFinish},
    };
    const std::vector<PageStateRow> table = PageStateTable(GetParam());
    for (const Expected& expected : cases) {
        SCOPED_TRACE(expected.state);
        const ButtonsView& buttons = RowNamed(table, expected.state).buttons;
        EXPECT_EQ(buttons.backEnabled, expected.back);
        EXPECT_EQ(buttons.nextEnabled, expected.next);
        EXPECT_EQ(buttons.cancelEnabled, expected.cancel);
        EXPECT_EQ(buttons.endArrangement, expected.end);
        EXPECT_EQ(buttons.defaultButton, expected.enter);
        // The back button's caption follows the arrangement: "<< Start" in the end states, and the
        // translated Back everywhere else.
        EXPECT_EQ(buttons.backText,
                  expected.end ? std::string("<< Start") : Tr("< &Back", "< &Zurück"));
    }
    // The Finish caption is checked once, on the success state.
    EXPECT_EQ(RowNamed(table, "6-update-success").buttons.finishText, Tr("Finish", "Beenden"));
}

// Going back to the Info page: the status keeps its words but turns black and
// plain, the version rows hide; the Update page shown again starts afresh.
TEST_P(FlowTest, PagesShownAgainStartFromTheirStartStates) {
    WizardFlow flow(GetParam());
    ConnectFacts facts;
    // The port number feeds only the failure text. Its wording is not checked here, only that it
    // survives the page being shown again.
    facts.serialPort = 2;
    flow.InfoPageActivated();
    flow.ConnectDone(CONNECT_FAILED, facts);
    // Kept so the next check can compare against it without spelling out the failure text.
    const std::string failedText = flow.Page(kInfoPage)[1006].text;
    // Activating the Info page again resets the status to black and plain but keeps its words, and
    // it empties the detail row 1007.
    flow.InfoPageActivated();
    EXPECT_EQ(flow.Page(kInfoPage)[1006].text, failedText);
    EXPECT_EQ(flow.Page(kInfoPage)[1006].colour, TextColour::kBlack);
    EXPECT_FALSE(flow.Page(kInfoPage)[1006].bold);
    EXPECT_EQ(flow.Page(kInfoPage)[1007].text, "");

    // The second argument says there is DSP firmware to flash; the later activation with false
    // shows the DSP row stays hidden.
    flow.UpdatePageActivated(false, true);
    flow.PartStep(PART_STEP_FIRMWARE);
    // 70000 blocks exceed the bar's 16 bits: 70000 & 0xFFFF is 4464, which is the maximum the bar
    // keeps.
    flow.ProgressRange(70000, 0);
    EXPECT_EQ(flow.Progress().maximum, 70000 & 0xFFFF) << "the bar's range is 16 bits wide";
    // The position moves here, so the later check for 0 proves that showing the page again resets
    // it.
    for (int i = 0; i < 3; ++i) {
        flow.ProgressStep(0);
    }
    // The failure is reported while the DSP part is current, which ends the run in a failed state.
    flow.PartStep(PART_STEP_DSP);
    UpdateFacts failed;
    failed.result = UPDATE_DSP_FLASH_FAILED;
    failed.logPath = "/tmp/log.txt";
    flow.UpdateDone(failed);
    // Restart leaves the end arrangement, so the run no longer counts as ended and Enter means
    // Next again.
    flow.Restart();
    EXPECT_FALSE(flow.UpdateEnded());
    EXPECT_EQ(flow.Buttons().defaultButton, WizardButton::kNext);

    // Shown again, this time without DSP firmware, the Update page must look as on a first visit.
    // Every detail, busy and progress control is hidden, the later parts are greyed, and the bar
    // is back at 0.
    flow.UpdatePageActivated(true, false);
    const PageView& update = flow.Page(kUpdatePage);
    EXPECT_EQ(update[1013].text, Tr("Transferring data...", "Übertrage Daten..."));
    EXPECT_FALSE(update[1013].bold);
    EXPECT_EQ(update[1013].colour, TextColour::kBlack);
    EXPECT_EQ(update[1010].colour, TextColour::kBlack);
    EXPECT_EQ(update[1009].colour, TextColour::kGrey);
    EXPECT_EQ(update[1011].colour, TextColour::kGrey);
    for (int id : {1017, 1010, 1009, 1011, 1012, 1018, 1019, 1014, IDC_LOG_PATH, IDC_BUSY,
                   IDC_PROGRESS_TEXT}) {
        EXPECT_FALSE(update[id].visible) << id;
    }
    EXPECT_EQ(flow.Progress().position, 0);
    // Moving to the firmware part still leaves the DSP row hidden, because this run has no DSP
    // firmware.
    flow.PartStep(PART_STEP_FIRMWARE);
    EXPECT_FALSE(flow.Page(kUpdatePage)[1009].visible) << "no DSP firmware to flash";
}

// The ports in number order, whatever order they come in; COM32 and above are
// never listed; a port that cannot be opened now says why.
TEST_P(FlowTest, PortListIsInNumberOrder) {
    // PortList is called on a const flow, so listing ports changes no flow state.
    const WizardFlow flow(GetParam());
    std::vector<SerialPortInfo> ports(5);
    // The numbers come out of order. 32 and 0 are left out of the expected list, so COM1 to COM31
    // are the listed range.
    const int numbers[] = {12, 1, 32, 5, 0};
    for (size_t i = 0; i < ports.size(); ++i) {
        ports[i].portNumber = numbers[i];
        ports[i].resolvedPath = "/dev/ttyS" + std::to_string(numbers[i]);
    }
    // Index 3 is port 5. Only that port is marked in use, so only its entry carries the reason.
    ports[3].access.status = SerialOpenStatus::kInUse;
    // Each entry pairs the shown text with the port number, and the resolved path appears in
    // brackets as given.
    const std::vector<PortEntry> expected = {
        {"COM1 (/dev/ttyS1)", 1},
        {Tr("COM5 (/dev/ttyS5): in use by another program",
            "COM5 (/dev/ttyS5): von einem anderen Programm belegt"),
         5},
        {"COM12 (/dev/ttyS12)", 12}};
    EXPECT_EQ(flow.PortList(ports), expected);
}

// The Connect page always hands over the serial choice, greyed TCP/IP values
// shown; leaving without a selection stores -1.
TEST_P(FlowTest, ConnectPageShowsTheSerialChoiceAndLeavesWithThePort) {
    WizardFlow flow(GetParam());
    // Arguments are the stored TCP address, the stored TCP port and the stored serial port (7).
    flow.ConnectPageActivated("192.0.2.7", 0, 7);
    // With nothing selected, PortToSelect returns the user's last choice if there is one, else the
    // stored port. A selection that is passed in wins.
    EXPECT_EQ(flow.PortToSelect(std::nullopt), 7) << "the stored port";
    flow.PortChosen(3);
    EXPECT_EQ(flow.PortToSelect(std::nullopt), 3) << "the user's port when it comes back";
    EXPECT_EQ(flow.PortToSelect(4), 4) << "the selected port while it is there";
    EXPECT_TRUE(flow.ConnectOptions().serialChecked);
    EXPECT_FALSE(flow.ConnectOptions().tcpChoiceEnabled);
    EXPECT_FALSE(flow.ConnectOptions().tcpFieldsEnabled);
    EXPECT_EQ(flow.ConnectOptions().tcpAddressText, "192.0.2.7");
    // A TCP port of 0 leaves the field empty, while 6666 below is shown as digits.
    EXPECT_EQ(flow.ConnectOptions().tcpPortText, "") << "a stored port of 0 shows nothing";
    flow.ConnectPageActivated("", 6666, 1);
    EXPECT_EQ(flow.ConnectOptions().tcpPortText, "6666");
    // An empty port list disables Next.
    flow.PortListChecked(false);
    EXPECT_FALSE(flow.Buttons().nextEnabled) << "no port, no Next";
    // Leaving with no selection gives -1, and a selection is handed back as it is.
    EXPECT_EQ(flow.ConnectPageLeft(std::nullopt), -1);
    EXPECT_EQ(flow.ConnectPageLeft(10), 10);
    // With a version, the caption appends " V" and the version; without one it is just the program
    // name.
    EXPECT_EQ(flow.Caption(std::string("2.0")), "TarvikUpdater V2.0");
    EXPECT_EQ(flow.Caption(std::nullopt), "TarvikUpdater");
}

// Firmware discovery on the first idle moment of the Connect page, once; a
// discovery that finds nothing ends the program before Next can be pressed.
TEST(WizardFlowSheet, IdleDiscoversOnceThenChecksThePorts) {
    WizardFlow flow("en");
    // Idle work happens only on the Connect page; on the Info page nothing is asked.
    EXPECT_EQ(flow.Idle(kInfoPage, false), IdleAction::kNothing);
    // The first idle moment on Connect asks for discovery. The second gets nothing, because
    // discovery is asked for once per flow.
    EXPECT_EQ(flow.Idle(kConnectPage, false), IdleAction::kDiscoverFirmware);
    EXPECT_EQ(flow.Idle(kConnectPage, false), IdleAction::kNothing)
        << "the question box's own loop goes idle while discovery runs";
    // Discovery found files, so the flow keeps running. An idle moment with a listed port (second
    // argument true) then asks for the port check.
    flow.DiscoveryDone(true);
    EXPECT_FALSE(flow.Quitting());
    EXPECT_EQ(flow.Idle(kConnectPage, true), IdleAction::kCheckPorts);

    WizardFlow nothing("en");
    ASSERT_EQ(nothing.Idle(kConnectPage, false), IdleAction::kDiscoverFirmware);
    // Discovery found nothing, so the flow is quitting and idle asks for nothing more.
    nothing.DiscoveryDone(false);
    EXPECT_TRUE(nothing.Quitting());
    EXPECT_EQ(nothing.Idle(kConnectPage, false), IdleAction::kNothing);
}

// Closing never happens under a running worker: during an update the request
// is ignored, during a check the wizard closes after its final notification.
TEST(WizardFlowSheet, CloseWaitsForTheCheckAndIsIgnoredDuringTheUpdate) {
    WizardFlow flow("en");
    // With no worker running, a close is answered at once.
    EXPECT_EQ(flow.CloseRequested(kConnectPage), CloseAnswer::kClose);
    // A worker running on the Update page is the update itself. The close is refused and not
    // remembered, so WorkerEnded reports no close waiting.
    flow.WorkerStarted();
    EXPECT_EQ(flow.CloseRequested(kUpdatePage), CloseAnswer::kStay);
    EXPECT_FALSE(flow.WorkerEnded()) << "nobody asked to close during the update";
    // A worker running on another page is a check, and the close waits for it. The worker still
    // counts as running until WorkerEnded, which returns true to say the wizard should now close.
    flow.WorkerStarted();
    EXPECT_EQ(flow.CloseRequested(kInfoPage), CloseAnswer::kCloseWhenWorkerEnds);
    EXPECT_TRUE(flow.WorkerRunning());
    EXPECT_TRUE(flow.WorkerEnded());
    EXPECT_FALSE(flow.WorkerRunning());
}

// Test names end in English or German instead of the raw parameter.
INSTANTIATE_TEST_SUITE_P(Languages, FlowTest,
                         ::testing::Values(std::string("en"), std::string("de")),
                         [](const auto& info) {
                             return info.param == "de" ? "German" : "English";
                         });

}  // namespace
