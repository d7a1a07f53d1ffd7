/*
 * Drives the updater wizard end to end under GoogleTest, once in English and once in German,
 * against pseudo-terminals entered in a port map as COM numbers and against a simulated device
 * started through the fixture. Each test sets up firmware files, ports or stored settings, opens
 * the sheet, walks it from the Connect page (id 0) through the Info page (id 1) to the Update page
 * (id 2), and checks texts, colours, button states, stored settings, progress steps, history
 * records and screenshots. Three small helpers step in where a test cannot click directly:
 * UrlCatcher takes the file URL the log button hands to the desktop, ShownState notes a page's
 * controls at the moment it is shown, and MessageBoxAnswer polls for a modal message box, records
 * it and answers it. Every wait for the worker thread uses a one-minute bound, and a message box
 * answerer has to exist before the call that raises its box.
 */
#include <gtest/gtest.h>
#include <QtCore/QSettings>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QClipboard>
#include <QtGui/QDesktopServices>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>

#include <stdlib.h>
#include <unistd.h>

#include <QtCore/QElapsedTimer>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <system_error>

#include "app/connect_property_page.h"
#include "app/info_property_page.h"
#include "app/mask_edit.h"
#include "app/settings.h"
#include "app/update_property_page.h"
#include "app/updater_property_sheet.h"
#include "app/xcolor_static.h"
#include "platform/com_port_map.h"
#include "platform/device_lock.h"
#include "tests/gui/qt_test_environment.h"
#include "tests/gui/wizard_fixture.h"
#include "tests/support/history_attempts.h"
#include "tests/support/port_holder.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/temp_folder.h"
#include "update/update_history.h"

namespace {

namespace fs = std::filesystem;

// Bound in milliseconds for every wait that depends on the device exchange or the worker thread;
// waits that only follow the port list or the sheet hiding use 10000 ms instead.
constexpr int kDeviceTimeoutMs = 60000;

// Receives the URL that "Show log file..." hands to the desktop.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Stays empty until Open is called, so an empty URL after a key press shows that nothing was
    // handed to the desktop.
    QUrl url;
public slots:
    // QDesktopServices calls this by the name "Open" given to setUrlHandler, so it has to be a
    // slot; that is why the class carries Q_OBJECT and the file ends by including its moc output.
    void Open(const QUrl& u) { url = u; }
};

// Notes what a page shows at the moment it is shown.
class ShownState : public QObject {
public:
    // The callback replaces any earlier one, and the filter stays installed on the page, so the
    // callback runs on every later Show of that page too, for example on a second visit in the
    // same test.
    void Watch(QWidget* page, std::function<void()> note) {
        onShow = std::move(note);
        page->installEventFilter(this);
    }
    // Written only by the callback the caller passes to Watch; it stays empty if the page is never
    // shown.
    QString status;
    // Also set by the caller's callback; false until the first Show.
    bool phasesHidden = false;

protected:
    // Show is delivered as the page becomes visible, before the test regains control, so the
    // callback sees what the page holds before any later update. The base filter returns false, so
    // the event still reaches the page.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            onShow();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // Empty until Watch is called; only Watch installs the filter, so the filter never runs
    // without a callback.
    std::function<void()> onShow;
};

// Answers the next message box with `button`, noting what it said.
class MessageBoxAnswer : public QObject {
public:
    // The poll starts in the constructor, so the object has to be created before the call that
    // raises the box (OpenWizard in the tests using it); a box raised earlier is missed.
    MessageBoxAnswer(QMessageBox::StandardButton button, std::string language,
                     std::string screenshot)
        : answer(button), lang(std::move(language)), shot(std::move(screenshot)) {
        // Each 20 ms tick asks for the active modal widget; qobject_cast yields null for no modal
        // widget and for one that is not a message box, and the tick then does nothing.
        connect(&poll, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) {
                return;
            }
            // Text, icon and standard buttons are copied while the box is still open, since
            // clicking it below closes it.
            text = box->text();
            icon = box->icon();
            buttons = box->standardButtons();
            // Each button's label is keyed by its standard role, which lets a test check that Qt's
            // own captions such as Cancel follow the user's language.
            for (QAbstractButton* button : box->buttons()) {
                buttonTexts[box->standardButton(button)] = button->text();
            }
            // The screenshot is taken before the click so the box is still on screen.
            SaveScreenshot(box, lang, shot);
            // Stopping before the click means only one box is answered, even if the click lets
            // further ticks run.
            poll.stop();
            box->button(answer)->click();
        });
        // 20 ms keeps the box on screen only briefly while still giving the sheet time to raise
        // it.
        poll.start(20);
    }
    // Empty until a box was seen; tests check it to prove the box appeared at all.
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    // Reading a role not present with operator[] inserts and yields an empty string.
    std::map<QMessageBox::StandardButton, QString> buttonTexts;

private:
    QMessageBox::StandardButton answer;
    std::string lang;
    std::string shot;
    // Owned by the object, so destroying the answerer at the end of a test stops any poll still
    // running.
    QTimer poll;
};

// The test parameter is the language code, and lang passes it on to screenshots and to the
// expected texts each test supplies in both languages.
class Wizard : public WizardFixture {
protected:
    // Screenshots take the whole sheet and are stored per language under the given name.
    void Shot(const std::string& name) { SaveScreenshot(sheet.get(), lang, name); }

    // The ASSERT inside this void helper only leaves the helper; the calling test goes on after a
    // failure and fails at its own next check.
    void NextToInfo() {
        WaitForConnectPage();
        Button(QWizard::NextButton)->click();
        ASSERT_EQ(sheet->currentId(), 1);
    }

    // The worker runs both the connection check and the update, so this is the same condition as
    // the !WorkerRunning() waits used on the Update page.
    bool ConnectDone() const { return !sheet->WorkerRunning(); }
};

TEST_P(Wizard, ConnectPageListsPortsInNumberOrderAndStoresTheChoice) {
    // With false the DSP file is missing, as the NoDspFile tests show; true writes both files.
    WriteFirmware(true);
    PseudoTerminal one, two, ten;  // present ports that never answer
    // Ports 1, 2 and 10 are chosen because sorting them as text gives COM1, COM10, COM2, while the
    // list is expected in number order: COM1, COM2, COM10.
    MapPort(1, one.SlavePath());
    MapPort(2, two.SlavePath());
    MapPort(10, ten.SlavePath());
    {
        // The block ends the settings handle before the wizard opens, so the stored values are in
        // place when the wizard reads them.
        auto settings = OpenUserSettings();
        settings->setValue(QStringLiteral("SerialPort"), 10);
        // A stored connection type of 1 and a TCP address and port are set; below, the serial
        // option is still checked and the TCP controls are disabled, yet they still show the
        // stored address and port.
        settings->setValue(QStringLiteral("ConnectionType"), 1);
        settings->setValue(QStringLiteral("TcpAddress"), QStringLiteral("192.0.2.7"));
        settings->setValue(QStringLiteral("TcpPort"), 6666);
    }
    OpenWizard();
    WaitForConnectPage();
    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("TarvikUpdater V2.0"));

    CConnectPropertyPage* page = sheet->ConnectPage();
    QStringList names;
    // The list may also hold ports of the machine itself, so only entries starting with COM1, COM2
    // or COM10 followed by a space are taken; the space keeps, say, COM100 out.
    for (int i = 0; i < Control<QComboBox>(page, "m_comboPort")->count(); ++i) {
        const QString text = Control<QComboBox>(page, "m_comboPort")->itemText(i);
        if (text.startsWith(QStringLiteral("COM1 ")) || text.startsWith(QStringLiteral("COM2 ")) ||
            text.startsWith(QStringLiteral("COM10 "))) {
            // The first space-separated word is the COM name; the rest must show the
            // pseudo-terminal's device under /dev/pts/.
            names << text.section(QLatin1Char(' '), 0, 0);
            EXPECT_TRUE(text.contains(QStringLiteral("/dev/pts/")))
                << "shows the device: " << text.toStdString();
        }
    }
    EXPECT_EQ(names, (QStringList{QStringLiteral("COM1"), QStringLiteral("COM2"),
                                  QStringLiteral("COM10")}));
    // Item data holds the port number, so 10 here is the stored choice restored, not a list
    // position.
    EXPECT_EQ(Control<QComboBox>(page, "m_comboPort")->currentData().toInt(), 10);

    EXPECT_TRUE(Control<QRadioButton>(page, "m_radioSerial")->isChecked());
    EXPECT_FALSE(Control<QRadioButton>(page, "m_radioTcp")->isChecked());
    EXPECT_FALSE(Control<QRadioButton>(page, "m_radioTcp")->isEnabled());
    EXPECT_FALSE(Control<QLineEdit>(page, "m_editAddress")->isEnabled());
    EXPECT_FALSE(Control<QLineEdit>(page, "m_editPort")->isEnabled());
    EXPECT_FALSE(Control<QLabel>(page, "m_labelAddress")->isEnabled()) << "greyed with its option";
    EXPECT_FALSE(Control<QLabel>(page, "m_labelPort")->isEnabled());
    EXPECT_EQ(Control<QLineEdit>(page, "m_editAddress")->text(), QStringLiteral("192.0.2.7"));
    EXPECT_EQ(Control<QLineEdit>(page, "m_editPort")->text(), QStringLiteral("6666"));
    EXPECT_TRUE(ButtonsAre(false, true, true));
    Shot("1-connect");

    // Selecting by item data rather than by index keeps the test independent of other ports in the
    // list.
    Control<QComboBox>(page, "m_comboPort")
        ->setCurrentIndex(Control<QComboBox>(page, "m_comboPort")->findData(2));
    Button(QWizard::NextButton)->click();
    // Next stores the chosen port at once, before the check on the Info page has finished.
    EXPECT_EQ(OpenUserSettings()->value(QStringLiteral("SerialPort")).toInt(), 2);
    EXPECT_EQ(OpenUserSettings()->value(QStringLiteral("ConnectionType")).toInt(), 1)
        << "never written";

    // Nobody answers on COM2: red bold failure, Next stays disabled, Back leads home.
    CInfoPropertyPage* info = sheet->InfoPage();
    // All three buttons are disabled for the whole check, so the test waits for the worker before
    // reading the outcome.
    EXPECT_TRUE(ButtonsAre(false, false, false)) << "all three disabled while detecting";
    Shot("2-info-detecting");
    ASSERT_TRUE(WaitFor([&] { return ConnectDone(); }, kDeviceTimeoutMs));
    // The failure status is expected in red and bold; the success case in the update test expects
    // black and not bold.
    EXPECT_EQ(Control<CXColorStatic>(info, "m_status")->text(),
              Tr("Could not connect to Tarvik!", "Verbindungsaufbau zum Tarvik fehlgeschlagen!"));
    EXPECT_EQ(Control<CXColorStatic>(info, "m_status")->TextColor(), kTextRed);
    EXPECT_TRUE(Control<CXColorStatic>(info, "m_status")->IsBold());
    // Which port was tried, the device behind it, and what to check.
    EXPECT_EQ(Control<CXColorStatic>(info, "m_detail")->text(),
              Tr("Could not detect baud rate.\nCOM2 (%1): no answer at any baud rate\nCheck the "
                 "cable, that the Tarvik is switched on, and that this is the port it is "
                 "connected to.",
                 "Baudrate konnte nicht ermittelt werden.\nCOM2 (%1): bei keiner Baudrate eine "
                 "Antwort\nPrüfen Sie das Kabel, ob der Tarvik eingeschaltet ist und ob er an "
                 "diesem Port angeschlossen ist.")
                  .arg(QString::fromStdString(two.SlavePath())));
    // With no connection there is no version to show, so the current-version label stays hidden.
    EXPECT_TRUE(Control<CXColorStatic>(info, "m_currentVersion")->isHidden());
    EXPECT_TRUE(ButtonsAre(true, false, true));
    Shot("3-info-failed");

    // Going back returns to id 0, and the combo box selects port 2 again, read back from the
    // stored setting written above.
    Button(QWizard::BackButton)->click();
    EXPECT_EQ(sheet->currentId(), 0);
    EXPECT_EQ(Control<QComboBox>(page, "m_comboPort")->currentData().toInt(), 2)
        << "the stored choice is selected again";
}

// Port 7 is stored but only port 3 is mapped, so no entry matches and nothing is selected.
TEST_P(Wizard, StoredPortThatIsGoneLeavesNoSelectionAndStoresMinusOne) {
    WriteFirmware(true);
    PseudoTerminal present;
    MapPort(3, present.SlavePath());
    OpenUserSettings()->setValue(QStringLiteral("SerialPort"), 7);
    OpenWizard();
    WaitForConnectPage();
    EXPECT_EQ(Control<QComboBox>(sheet->ConnectPage(), "m_comboPort")->currentIndex(), -1);
    Button(QWizard::NextButton)->click();
    // With nothing selected, Next stores -1 in place of the old 7.
    EXPECT_EQ(OpenUserSettings()->value(QStringLiteral("SerialPort")).toInt(), -1);
    // The check on the empty selection still runs in the worker; waiting here lets it end inside
    // the test.
    ASSERT_TRUE(WaitFor([&] { return ConnectDone(); }, kDeviceTimeoutMs));
}

// Adapters plugged in or out while the Connect page is shown come and go in its
// list; the user's choice stays selected while its port is there and is
// selected again when it comes back.
TEST_P(Wizard, ConnectPageFollowsPortsPluggedInAndOut) {
    WriteFirmware(true);
    PseudoTerminal chosen;
    MapPort(30, chosen.SlavePath());
    OpenUserSettings()->setValue(QStringLiteral("SerialPort"), 30);
    OpenWizard();
    WaitForConnectPage();
    auto* combo = Control<QComboBox>(sheet->ConnectPage(), "m_comboPort");
    // The stored port 30 is mapped, so it is selected when the page opens.
    ASSERT_EQ(combo->currentData().toInt(), 30);

    PseudoTerminal plugged;
    MapPort(31, plugged.SlavePath());
    // The page is not told of the new link; the test polls for up to ten seconds until port 31
    // shows up in the list.
    ASSERT_TRUE(WaitFor([&] { return combo->findData(31) >= 0; }, 10000))
        << "a port plugged in enters the list";
    // A new port entering the list must not move the selection off the user's port.
    EXPECT_EQ(combo->currentData().toInt(), 30);

    // The port map is a folder of links named comN; removing the link is how the test pulls the
    // adapter out.
    const std::string chosenLink = ports.Path() + "/com30";
    ASSERT_EQ(::unlink(chosenLink.c_str()), 0);
    ASSERT_TRUE(WaitFor([&] { return combo->findData(30) < 0; }, 10000))
        << "a port pulled out leaves the list";
    // With its port gone the selection is cleared to -1, while the other port stays in the list.
    EXPECT_EQ(combo->currentIndex(), -1);
    EXPECT_GE(combo->findData(31), 0);

    // Mapping port 30 again to the same pseudo-terminal brings it back; the page selects it again
    // because it is still the user's choice, and Next becomes usable.
    MapPort(30, chosen.SlavePath());
    ASSERT_TRUE(WaitFor([&] { return combo->findData(30) >= 0; }, 10000));
    EXPECT_EQ(combo->currentData().toInt(), 30) << "the user's port is selected again";
    EXPECT_TRUE(Button(QWizard::NextButton)->isEnabled());
}

TEST_P(Wizard, UpdateShowsProgressPerBlockTheNewVersionAndRestarts) {
    WriteFirmware(true);
    // The device options set the baud rate and the version reported after flashing; the texts
    // below expect baud rate 2400, 2.14 before the update and 2.15 after it.
    StartDevice({"--rate", "2400", "--new-version", "V2.15"});
    OpenWizard();
    NextToInfo();

    CInfoPropertyPage* info = sheet->InfoPage();
    ASSERT_TRUE(WaitFor([&] { return ConnectDone(); }, kDeviceTimeoutMs));
    // The simulated device is reached as COM5, here and in the later tests that name a port.
    EXPECT_EQ(Control<CXColorStatic>(info, "m_status")->text(),
              Tr("Established connection to Tarvik via COM5.",
                 "Verbindung zum Tarvik via COM5 hergestellt."));
    EXPECT_EQ(Control<CXColorStatic>(info, "m_status")->TextColor(), kTextBlack);
    EXPECT_FALSE(Control<CXColorStatic>(info, "m_status")->IsBold());
    EXPECT_EQ(Control<CXColorStatic>(info, "m_detail")->text(),
              Tr("Baud rate: 2400", "Baudrate: 2400"));
    EXPECT_TRUE(Control<CXColorStatic>(info, "m_currentVersion")->isVisible());
    // The label shows exactly the version string the sheet keeps, and that string contains 2.14
    // before the update.
    EXPECT_EQ(Control<CXColorStatic>(info, "m_currentVersion")->text().toStdString(),
              sheet->CurrentVersion());
    EXPECT_TRUE(
        Control<CXColorStatic>(info, "m_currentVersion")->text().contains(QStringLiteral("2.14")));
    // The new version is shown with the image file name beside it: TK_V02_15.img appears as 2.15.
    EXPECT_EQ(Control<CXColorStatic>(info, "m_newVersion")->text(),
              QStringLiteral("2.15 (TK_V02_15.img)"));
    EXPECT_TRUE(Control<CXColorStatic>(info, "m_instructions")->isVisible());
    EXPECT_TRUE(ButtonsAre(true, true, true));
    Shot("4-info-firmware");

    CUpdatePropertyPage* page = sheet->UpdatePage();
    std::vector<int> progress;
    QString countAtHalf;
    // Every value the progress bar takes is recorded in order; the connection uses the page as
    // context, so it ends when the page goes.
    QObject::connect(Control<QProgressBar>(page, "m_progress"), &QProgressBar::valueChanged, page,
                     [&](int value) {
                         progress.push_back(value);
                         // The progress.size() check keeps this to the first file: the value
                         // kImageBlocks / 2 can come again in the second file, but only after more
                         // than kImageBlocks entries. With 40 blocks, as the expected "Block 20 of
                         // 40" implies, the screenshot is taken when block 20 is sent.
                         if (value == kImageBlocks / 2 && progress.size() < kImageBlocks) {
                             Shot("5-update-flashing");
                             countAtHalf = Control<CXColorStatic>(page, "m_progressText")->text();
                         }
                     });
    // The event loop keeps running while the worker waits on the device.
    QElapsedTimer sinceTick;
    // Longest interval between two 10 ms ticks; if the UI thread blocked on the device, the ticks
    // would stall and this value would grow.
    qint64 longestGap = 0;
    QTimer ticker;
    // The restart waits count no blocks: the busy bar moves then.
    bool busyWhileFinalizing = false;
    // Besides measuring gaps, each tick checks whether the finalize status is up and, if so,
    // whether the busy bar is visible with a maximum of 0, which in Qt makes the bar an
    // indeterminate busy indicator.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
        if (Control<CXColorStatic>(page, "m_status")->text() ==
            Tr("Finalize flash programming and restart the Tarvik...",
               "Flashprogrammierung abschließen und Tarvik neu starten...")) {
            busyWhileFinalizing =
                busyWhileFinalizing || (Control<QProgressBar>(page, "m_busy")->isVisible() &&
                                        Control<QProgressBar>(page, "m_busy")->maximum() == 0);
        }
    });
    // The page is filled before it shows: no dialog texts, no phases.
    ShownState shown;
    // The values are taken at the Show event, so they prove the page was filled before it appeared
    // rather than right after.
    shown.Watch(page, [&] {
        shown.status = Control<CXColorStatic>(page, "m_status")->text();
        shown.phasesHidden = Control<CXColorStatic>(page, "m_phaseCoder")->isHidden() &&
                             Control<CXColorStatic>(page, "m_phaseSamples")->isHidden() &&
                             Control<CXColorStatic>(page, "m_phaseDsp")->isHidden();
    });

    Button(QWizard::NextButton)->click();
    ASSERT_EQ(sheet->currentId(), 2);
    // All three buttons are disabled while the update runs.
    EXPECT_TRUE(ButtonsAre(false, false, false));
    EXPECT_EQ(shown.status, Tr("Starting firmware update...", "Starte Firmware-Update..."));
    EXPECT_TRUE(shown.phasesHidden);
    EXPECT_TRUE(Control<QProgressBar>(page, "m_busy")->isVisible())
        << "the device restarts into its boot loader";
    // Processing events lets the layout settle before button geometry is read.
    QCoreApplication::processEvents();
    // Next's and Cancel's places are noted now, before the page changes the buttons, to check the
    // layout after the update.
    const QRect nextPlace = Button(QWizard::NextButton)->geometry();
    const QRect cancelPlace = Button(QWizard::CancelButton)->geometry();
    EXPECT_EQ(Control<CXColorStatic>(page, "m_status")->text(),
              Tr("Starting firmware update...", "Starte Firmware-Update..."));
    // The gap measurement starts only now, so time spent before the update does not count.
    sinceTick.start();
    ticker.start(10);
    ASSERT_TRUE(WaitFor([&] { return !sheet->WorkerRunning(); }, kDeviceTimeoutMs));
    ticker.stop();
    // 1500 ms is the largest stall allowed between ticks while the worker talks to the device.
    EXPECT_LT(longestGap, 1500) << "the UI thread waited on the device";
    // Beside the bar: the block being sent of the file's blocks (a file of
    // whole blocks has no spare one) and, once the pace is known, the time left.
    EXPECT_TRUE(countAtHalf.startsWith(Tr("Block 20 of 40, ", "Block 20 von 40, noch ")))
        << countAtHalf.toStdString();
    EXPECT_TRUE(busyWhileFinalizing);
    EXPECT_TRUE(Control<QProgressBar>(page, "m_busy")->isHidden());

    std::vector<int> expected;
    // Expected steps are 1 to kImageBlocks for the image, then 1 to kDspBlocks for the DSP file,
    // since the bar gets a new range for each file.
    for (int blocks : {kImageBlocks, kDspBlocks}) {
        for (int i = 1; i <= blocks; ++i) {
            expected.push_back(i);
        }
    }
    // Zeros are dropped because a value of 0 can be emitted when the bar is reset between files;
    // only block steps are compared.
    std::erase(progress, 0);
    EXPECT_EQ(progress, expected) << "one step per block, range per file";

    EXPECT_EQ(Control<CXColorStatic>(page, "m_status")->text(),
              Tr("Update operation successfully finished.", "Updatevorgang erfolgreich beendet."))
        << Log();
    EXPECT_FALSE(Control<CXColorStatic>(page, "m_status")->IsBold());
    EXPECT_TRUE(Control<CXColorStatic>(page, "m_version")->isVisible());
    EXPECT_EQ(Control<CXColorStatic>(page, "m_version")->text().toStdString(),
              sheet->CurrentVersion());
    EXPECT_TRUE(Control<CXColorStatic>(page, "m_version")->text().contains(QStringLiteral("2.15")));
    // On success the log button stays hidden; it shows only after a failure.
    EXPECT_TRUE(Control<QPushButton>(page, "m_buttonShowLog")->isHidden());
    // The label with this name carries the DSP phase, numbered second.
    EXPECT_EQ(Control<CXColorStatic>(page, "m_phaseSamples")->text(),
              Tr("2. DSP firmware", "2. DSP-Firmware"));

    // "<< Start" where Finish stood, Finish where Cancel stood, Cancel hidden.
    QAbstractButton* back = Button(QWizard::BackButton);
    QAbstractButton* finish = Button(QWizard::FinishButton);
    EXPECT_EQ(back->text(), QStringLiteral("<< Start"));
    EXPECT_EQ(finish->text(), Tr("Finish", "Beenden"));
    EXPECT_TRUE(back->isVisible() && back->isEnabled());
    EXPECT_TRUE(finish->isVisible() && finish->isEnabled());
    EXPECT_FALSE(Button(QWizard::CancelButton)->isVisible());
    EXPECT_FALSE(Button(QWizard::NextButton)->isVisible());
    // Finish takes Cancel's exact right edge; the back button may differ from Next's old place by
    // up to 2 pixels.
    EXPECT_EQ(finish->geometry().right(), cancelPlace.right());
    EXPECT_NEAR(back->geometry().right(), nextPlace.right(), 2);
    Shot("6-update-success");

    // "<< Start" returns to the Connect page, and the normal Back caption and button order come
    // back there.
    back->click();
    ASSERT_EQ(sheet->currentId(), 0);
    EXPECT_EQ(back->text(), Tr("< &Back", "< &Zurück"));
    EXPECT_TRUE(Button(QWizard::CancelButton)->isVisible());
    EXPECT_TRUE(Button(QWizard::NextButton)->isVisible());
    EXPECT_FALSE(finish->isVisible());
    EXPECT_LT(back->geometry().right(), Button(QWizard::NextButton)->geometry().left());
    EXPECT_LT(Button(QWizard::NextButton)->geometry().right(),
              Button(QWizard::CancelButton)->geometry().left());

    // A second run in the same program run.
    NextToInfo();
    ASSERT_TRUE(WaitFor([&] { return ConnectDone(); }, kDeviceTimeoutMs));
    EXPECT_TRUE(
        Control<CXColorStatic>(info, "m_currentVersion")->text().contains(QStringLiteral("2.15")));
    Button(QWizard::NextButton)->click();
    // Right after Next the log button and the progress bar are hidden, so nothing from the first
    // run carries over.
    EXPECT_TRUE(Control<QPushButton>(page, "m_buttonShowLog")->isHidden());
    EXPECT_TRUE(Control<QProgressBar>(page, "m_progress")->isHidden());
    ASSERT_TRUE(WaitFor([&] { return !sheet->WorkerRunning(); }, kDeviceTimeoutMs));
    EXPECT_EQ(Control<CXColorStatic>(page, "m_status")->text(),
              Tr("Update operation successfully finished.", "Updatevorgang erfolgreich beendet."))
        << Log();

    // Both updates are recorded beside the log.
    const std::vector<UpdateHistoryEntry> records =
        HistoryAttempts(HistoryPathBeside(sheet->LogFilePath()));
    // Each record must name the updater program, carry result 0 and begun false, hold the version
    // after the update and a 64-character digest, which is a SHA-256 hash written as hex.
    for (const UpdateHistoryEntry& entry : records) {
        EXPECT_EQ(entry.program.rfind("TarvikUpdater ", 0), 0u) << entry.started;
        EXPECT_EQ(entry.result, 0) << entry.started;
        EXPECT_FALSE(entry.begun) << entry.started;
        EXPECT_EQ(entry.versionAfter, "2.15") << entry.started;
        EXPECT_EQ(entry.imageSha256.size(), 64u) << entry.started;
    }
    // Two runs give exactly two records.
    EXPECT_EQ(records.size(), 2u);

    // Finish closes the sheet with Accepted.
    Button(QWizard::FinishButton)->click();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
}

TEST_P(Wizard, FailedUpdateShowsTheReasonAndTheLogThenTheBootLoader) {
    WriteFirmware(true);
    // The device is told to reject some blocks, and the update fails partway through.
    StartDevice({"--nack", "3:16:3"});
    OpenWizard();
    NextToInfo();
    ASSERT_TRUE(WaitFor([&] { return ConnectDone(); }, kDeviceTimeoutMs));
    ASSERT_TRUE(ButtonsAre(true, true, true));
    Button(QWizard::NextButton)->click();

    CUpdatePropertyPage* page = sheet->UpdatePage();
    ASSERT_TRUE(WaitFor([&] { return !sheet->WorkerRunning(); }, kDeviceTimeoutMs));
    EXPECT_EQ(Control<CXColorStatic>(page, "m_status")->text(),
              Tr("Update operation failed!", "Updatevorgang fehlgeschlagen!"));
    EXPECT_EQ(Control<CXColorStatic>(page, "m_status")->TextColor(), kTextRed);
    EXPECT_TRUE(Control<CXColorStatic>(page, "m_status")->IsBold());
    EXPECT_TRUE(Control<CXColorStatic>(page, "m_detail")->isVisible());
    // The detail has three lines: what failed, the device's reason, and how to go on from the boot
    // loader.
    EXPECT_EQ(Control<CXColorStatic>(page, "m_detail")->text(),
              Tr("Error while flashing the Tarvik firmware.\nBit 7 still inverted.\nThe Tarvik "
                 "now waits in its Bios: press \"<< Start\", then \"Next >\" to finish the update.",
                 "Fehler beim Flashen der Tarvik-Firmware.\nBit 7 ist invertiert.\nDer Tarvik "
                 "wartet jetzt im Bios: Drücken Sie \"<< Start\" und dann \"Weiter >\", um das "
                 "Update abzuschließen."));
    EXPECT_TRUE(Control<QPushButton>(page, "m_buttonShowLog")->isVisible());
    // The log is expected next to the program, in the fixture's program folder.
    const QString logPath = QString::fromStdString(programDir + "/TarvikUpdaterLog.txt");
    EXPECT_TRUE(Control<CXColorStatic>(page, "m_logPath")->isVisible());
    EXPECT_EQ(Control<CXColorStatic>(page, "m_logPath")->text(),
              Tr("Log file: %1", "Logdatei: %1").arg(logPath));
    // The path can be selected with the mouse, so a user can copy it from the page.
    EXPECT_TRUE(Control<CXColorStatic>(page, "m_logPath")->textInteractionFlags() &
                Qt::TextSelectableByMouse);
    EXPECT_TRUE(Control<CXColorStatic>(page, "m_version")->isHidden());
    EXPECT_TRUE(Control<QProgressBar>(page, "m_progress")->isHidden());
    Shot("7-update-failed");

    UrlCatcher catcher;
    // The handler catches the URL meant for the desktop; it is removed right after so later clicks
    // and tests reach the desktop again.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "Open");
    Control<QPushButton>(page, "m_buttonShowLog")->click();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    EXPECT_EQ(catcher.url, QUrl::fromLocalFile(logPath));

    // No program shows text files here: the box says where the log is and
    // copies its path.
    QString boxText;
    QTimer poll;
    // The poll answers the box that the click raises; it stops first so the box is handled once.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return;
        }
        poll.stop();
        boxText = box->text();
        SaveScreenshot(box, lang, "7c-no-log-viewer-box");
        // Copy path is found by its caption; clicking it must leave the box open, and Ok then
        // closes it.
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == Tr("Copy path", "Pfad kopieren")) {
                b->click();
            }
        }
        EXPECT_TRUE(box->isVisible()) << "stays open after copying";
        box->button(QMessageBox::Ok)->click();
    });
    // The clipboard is cleared first, so finding the path there afterwards proves the box copied
    // it.
    QGuiApplication::clipboard()->clear();
    poll.start(20);
    Control<QPushButton>(page, "m_buttonShowLog")->click();
    EXPECT_EQ(boxText, Tr("No program is set up to show text files. The log file is:\n%1",
                          "Es ist kein Programm zum Anzeigen von Textdateien eingerichtet. Die "
                          "Logdatei ist:\n%1")
                           .arg(logPath));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), logPath);

    // The device stayed in its boot loader: the next check finds it there.
    Button(QWizard::BackButton)->click();
    NextToInfo();
    CInfoPropertyPage* info = sheet->InfoPage();
    ASSERT_TRUE(WaitFor([&] { return ConnectDone(); }, kDeviceTimeoutMs));
    EXPECT_EQ(Control<CXColorStatic>(info, "m_status")->text(),
              Tr("The Tarvik is running the Bios!", "Der Tarvik befindet sich im Bios!"));
    EXPECT_EQ(Control<CXColorStatic>(info, "m_detail")->text(),
              Tr("You can restart the update operation by pressing \"Next >\".",
                 "Der Update-Vorgang kann mit \"Weiter >\" neu gestartet werden."));
    EXPECT_TRUE(Control<CXColorStatic>(info, "m_currentVersion")->isHidden());
    EXPECT_TRUE(ButtonsAre(true, true, true));
    Shot("8-info-bios");

    // From the boot loader the update goes straight to transferring data; the status says so at
    // once after Next.
    Button(QWizard::NextButton)->click();
    EXPECT_EQ(Control<CXColorStatic>(page, "m_status")->text(),
              Tr("Transferring data...", "Übertrage Daten..."));
    // The log button from the failed run is hidden again as soon as the new run starts.
    EXPECT_TRUE(Control<QPushButton>(page, "m_buttonShowLog")->isHidden());
    ASSERT_TRUE(WaitFor([&] { return !sheet->WorkerRunning(); }, kDeviceTimeoutMs));
    EXPECT_EQ(Control<CXColorStatic>(page, "m_status")->text(),
              Tr("Update operation successfully finished.", "Updatevorgang erfolgreich beendet."))
        << Log();
}

TEST_P(Wizard, OtherBlockErrorsNameTheDevicesAnswerFromTheErrorTable) {
    WriteFirmware(true);
    // A different rejected block gives a reason other than the one in the previous test.
    StartDevice({"--nack", "2:5:3"});
    OpenWizard();
    NextToInfo();
    ASSERT_TRUE(WaitFor([&] { return ConnectDone(); }, kDeviceTimeoutMs));
    Button(QWizard::NextButton)->click();
    ASSERT_TRUE(WaitFor([&] { return !sheet->WorkerRunning(); }, kDeviceTimeoutMs));

    // The detail is split on line breaks; three lines are expected, the middle one being the
    // device's answer.
    const QStringList lines =
        Control<CXColorStatic>(sheet->UpdatePage(), "m_detail")->text().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3) << Log();
    EXPECT_EQ(lines[0], Tr("Error while flashing the Tarvik firmware.",
                           "Fehler beim Flashen der Tarvik-Firmware."));
    EXPECT_FALSE(lines[1].isEmpty());
    // The reason must be readable text, not the name of a text resource.
    EXPECT_FALSE(lines[1].startsWith(QStringLiteral("IDS_"))) << "a text, not the code's name";
    EXPECT_TRUE(
        lines[2].startsWith(Tr("The Tarvik now waits in its Bios", "Der Tarvik wartet jetzt")))
        << "the erased device waits in its boot loader";
    SaveScreenshot(sheet.get(), lang, "7b-update-failed-nack");
}

// A file that cannot be flashed is refused when the update starts, before the
// device hears anything of it: the Update page says which file and why.
TEST_P(Wizard, RefusedFileShowsWhyOnTheUpdatePage) {
    // The image is written with 0 blocks, so it is empty, while the DSP file is complete.
    WriteFile("TK_V02_15.img", 0);
    WriteFile("TK_DSP_V01_04.dsp", kDspBlocks);
    StartDevice({});
    OpenWizard();
    NextToInfo();
    ASSERT_TRUE(WaitFor([&] { return ConnectDone(); }, kDeviceTimeoutMs));
    // The count of messages the device received after the check; the update must add none.
    const size_t checked = device.ReceivedMessages().size();
    Button(QWizard::NextButton)->click();

    CUpdatePropertyPage* page = sheet->UpdatePage();
    ASSERT_TRUE(WaitFor([&] { return !sheet->WorkerRunning(); }, kDeviceTimeoutMs));
    EXPECT_EQ(Control<CXColorStatic>(page, "m_status")->text(),
              Tr("Update operation failed!", "Updatevorgang fehlgeschlagen!"));
    const QString image = QString::fromStdString(programDir + "/TK_V02_15.img");
    EXPECT_EQ(Control<CXColorStatic>(page, "m_detail")->text(),
              Tr("Cannot open the file with the Tarvik firmware.\nThe file %1 is empty.",
                 "Tarvik-Firmwaredatei konnte nicht geöffnet werden.\nDie Datei %1 ist leer.")
                  .arg(image));
    EXPECT_TRUE(Control<CXColorStatic>(page, "m_detail")->isVisible());
    EXPECT_TRUE(Control<QPushButton>(page, "m_buttonShowLog")->isVisible());
    // No connection line in the log shows the file was refused before the update talked to the
    // device.
    EXPECT_EQ(Log().find("Connecting Tarvik..."), std::string::npos) << Log();
    EXPECT_EQ(device.ReceivedMessages().size(), checked) << "the update sent nothing";
}

// The new firmware does not run: a failure of its own, and the page says so and
// what to do, and shows no boot loader version as the new firmware's.
TEST_P(Wizard, BackInTheBootLoaderSaysSoOnTheUpdatePage) {
    WriteFirmware(true);
    // The device starts in its boot loader and comes back there after flashing, so the new
    // firmware is taken as not running.
    StartDevice({"--start-in-bios", "--return-in-bios"});
    OpenWizard();
    NextToInfo();
    ASSERT_TRUE(WaitFor([&] { return ConnectDone(); }, kDeviceTimeoutMs));
    Button(QWizard::NextButton)->click();

    CUpdatePropertyPage* page = sheet->UpdatePage();
    ASSERT_TRUE(WaitFor([&] { return !sheet->WorkerRunning(); }, kDeviceTimeoutMs));
    EXPECT_EQ(Control<CXColorStatic>(page, "m_status")->text(),
              Tr("Update operation failed!", "Updatevorgang fehlgeschlagen!"))
        << Log();
    EXPECT_TRUE(Control<CXColorStatic>(page, "m_detail")->isVisible());
    EXPECT_EQ(Control<CXColorStatic>(page, "m_detail")->text(),
              Tr("The Tarvik came back in its Bios after the flash programming.\n"
                 "The new firmware is not running. Switch the Tarvik off and on again, then run "
                 "the update again.",
                 "Der Tarvik ist nach der Flashprogrammierung wieder im Bios gestartet.\n"
                 "Die neue Firmware läuft nicht. Schalten Sie den Tarvik aus und wieder ein und "
                 "starten Sie das Update erneut."));
    // No success line is logged, and no version is shown, so the boot loader's version is never
    // presented as the new one.
    EXPECT_EQ(Log().find("Update finished successfully."), std::string::npos) << Log();
    EXPECT_TRUE(Control<CXColorStatic>(page, "m_version")->isHidden());
    EXPECT_TRUE(Control<QPushButton>(page, "m_buttonShowLog")->isVisible());
}

// The adapter is pulled during the transfer: the page says once that the port
// went away, names it by the device that was opened (the port map's link may
// lead elsewhere by the time the message is written), and says what to do and
// where the device waits. Enter then ends the wizard, as Finish, the default
// button, says; it does not open the log.
TEST_P(Wizard, APortThatWentAwayIsNamedOnTheUpdatePage) {
    WriteFirmware(true);
    // The device vanishes after two blocks, during the transfer.
    StartDevice({"--start-in-bios", "--vanish-after-blocks", "2"});
    // The device the run opens; its pseudo-terminal and link are gone at the end.
    const QString port = QStringLiteral("COM5 (") +
                         QString::fromStdString(fs::canonical(device.DevicePath()).string()) +
                         QStringLiteral(")");
    OpenWizard();
    NextToInfo();
    ASSERT_TRUE(WaitFor([&] { return ConnectDone(); }, kDeviceTimeoutMs));
    Button(QWizard::NextButton)->click();

    CUpdatePropertyPage* page = sheet->UpdatePage();
    ASSERT_TRUE(WaitFor([&] { return !sheet->WorkerRunning(); }, kDeviceTimeoutMs));
    EXPECT_EQ(Control<CXColorStatic>(page, "m_status")->text(),
              Tr("Update operation failed!", "Updatevorgang fehlgeschlagen!"));
    // The expected detail is built around the port name so the same text can be checked in both
    // languages.
    EXPECT_EQ(Control<CXColorStatic>(page, "m_detail")->text(),
              Tr("Error while flashing the Tarvik firmware.\nThe serial port ",
                 "Fehler beim Flashen der Tarvik-Firmware.\nDie serielle Schnittstelle ") +
                  port +
                  Tr(" went away. Plug it in again, then run the update again.\nThe Tarvik now "
                     "waits in its Bios: press \"<< Start\", then \"Next >\" to finish the "
                     "update.",
                     " ist nicht mehr vorhanden. Stecken Sie sie wieder ein und starten Sie dann "
                     "das Update erneut.\nDer Tarvik wartet jetzt im Bios: Drücken Sie "
                     "\"<< Start\" und dann \"Weiter >\", um das Update abzuschließen."))
        << Log();
    EXPECT_TRUE(Control<QPushButton>(page, "m_buttonShowLog")->isVisible());
    SaveScreenshot(sheet.get(), lang, "7d-update-port-went-away");

    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "Open");
    // Next, which had the focus, is gone: the focus lands on the log button.
    QApplication::setActiveWindow(sheet.get());
    Control<QPushButton>(page, "m_buttonShowLog")->setFocus();
    QCoreApplication::processEvents();
    // Return goes to the focused log button, yet Finish, the default button, has to act and the
    // log must not open.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    EXPECT_TRUE(catcher.url.isEmpty()) << "Enter opened the log";
    EXPECT_EQ(sheet->result(), QDialog::Accepted) << "Enter is Finish";
    EXPECT_FALSE(sheet->isVisible());
}

TEST_P(Wizard, NoImageShowsTheErrorBoxAndEndsTheProgram) {
    // No firmware is written, so the wizard finds no image when it opens.
    PseudoTerminal port;
    MapPort(1, port.SlavePath());
    // Created before OpenWizard because the box appears while the wizard opens.
    MessageBoxAnswer answer(QMessageBox::Ok, lang, "9-no-image-box");
    OpenWizard();
    // The box ends the program, so the sheet hides without any click from the test.
    ASSERT_TRUE(WaitFor([&] { return !sheet->isVisible(); }, 10000));
    EXPECT_EQ(answer.text, Tr("Cannot find the file with the Tarvik firmware!",
                              "Tarvik-Firmwaredatei konnte nicht gefunden werden!"));
    EXPECT_EQ(answer.icon, QMessageBox::Critical);
    EXPECT_EQ(answer.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // Closing through the error box leaves the result Rejected.
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
}

TEST_P(Wizard, NoDspFileAsksAndCancelEndsTheProgram) {
    WriteFirmware(false);
    PseudoTerminal port;
    MapPort(1, port.SlavePath());
    // Cancel on the DSP question ends the wizard too.
    MessageBoxAnswer answer(QMessageBox::Cancel, lang, "10-no-dsp-box");
    OpenWizard();
    ASSERT_TRUE(WaitFor([&] { return !sheet->isVisible(); }, 10000));
    EXPECT_EQ(answer.text, Tr("Cannot find the file with the DSP firmware!\n"
                              "Continue with flashing the device firmware only?",
                              "DSP-Firmwaredatei konnte nicht gefunden werden!\n"
                              "Soll die Gerätefirmware alleine aktualisiert werden?"));
    EXPECT_EQ(answer.icon, QMessageBox::Question);
    EXPECT_EQ(answer.buttons, QMessageBox::Ok | QMessageBox::Cancel);
    // Qt's own button texts speak the user's language too.
    EXPECT_EQ(answer.buttonTexts[QMessageBox::Ok], QStringLiteral("OK"));
    EXPECT_EQ(answer.buttonTexts[QMessageBox::Cancel], Tr("Cancel", "Abbrechen"));
}

TEST_P(Wizard, NoDspFileAndOkFlashesTheFirmwareAlone) {
    WriteFirmware(false);
    StartDevice({});
    MessageBoxAnswer answer(QMessageBox::Ok, lang, "10-no-dsp-box");
    OpenWizard();
    NextToInfo();
    // A non-empty text shows the DSP question came and was answered with Ok before the Connect
    // page appeared.
    ASSERT_FALSE(answer.text.isEmpty());
    ASSERT_TRUE(WaitFor([&] { return ConnectDone(); }, kDeviceTimeoutMs));
    Button(QWizard::NextButton)->click();

    CUpdatePropertyPage* page = sheet->UpdatePage();
    bool dspLabelShown = false;
    int progressSteps = 0;
    QObject::connect(Control<QProgressBar>(page, "m_progress"), &QProgressBar::valueChanged, page,
                     [&](int value) {
                         // Only steps above 0 are counted, so resets do not count; the DSP label
                         // must never be shown.
                         progressSteps += value > 0 ? 1 : 0;
                         dspLabelShown =
                             dspLabelShown ||
                             Control<CXColorStatic>(page, "m_phaseSamples")->isVisible();
                     });
    ASSERT_TRUE(WaitFor([&] { return !sheet->WorkerRunning(); }, kDeviceTimeoutMs));
    EXPECT_EQ(Control<CXColorStatic>(page, "m_status")->text(),
              Tr("Update operation successfully finished.", "Updatevorgang erfolgreich beendet."))
        << Log();
    EXPECT_FALSE(dspLabelShown);
    // Only the image's blocks are sent: one step per block and no second file.
    EXPECT_EQ(progressSteps, kImageBlocks);
    const std::vector<uint8_t> flash = device.ReadFlashDump();
    ASSERT_EQ(flash.size(), 0x100000u);
    // The flash dump is 0x100000 bytes; the range starting at 0xC0000, 64 bytes per DSP block, has
    // to be all 0xFF, which the test takes as no DSP firmware written.
    EXPECT_TRUE(std::all_of(flash.begin() + 0xC0000, flash.begin() + 0xC0000 + 64 * kDspBlocks,
                            [](uint8_t b) { return b == 0xFF; }))
        << "no DSP firmware written";
}

TEST_P(Wizard, ClosingDuringTheCheckWaitsForTheWorkerAndFreesThePort) {
    WriteFirmware(true);
    // A silent device keeps the check running, so the worker is still busy when the sheet is
    // closed.
    StartDevice({"--silent"});
    OpenWizard();
    NextToInfo();
    ASSERT_TRUE(sheet->WorkerRunning());
    // Neither close() nor Escape hides the sheet while the worker runs; the request is kept, and
    // the sheet hides on its own once the worker ends.
    sheet->close();
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_TRUE(sheet->isVisible()) << "stays open while the worker talks to the device";
    ASSERT_TRUE(WaitFor([&] { return !sheet->isVisible(); }, kDeviceTimeoutMs));
    EXPECT_FALSE(sheet->WorkerRunning());

    // The port can be opened again, so the worker closed it before the sheet went.
    EXPECT_TRUE(PortFree(device.SlavePath())) << "the port is closed";
}

TEST_P(Wizard, DestroyingTheSheetUnderAWorkerWaitsForIt) {
    WriteFirmware(true);
    StartDevice({"--silent"});
    OpenWizard();
    NextToInfo();
    ASSERT_TRUE(sheet->WorkerRunning());
    // Destroying the sheet with the worker still running returns only once the worker has ended,
    // as the free port right after shows.
    sheet.reset();
    EXPECT_TRUE(PortFree(device.SlavePath()));
}

// While the update runs its page cannot be left: Escape and the close box do
// nothing, and the result is on screen when the update ends.
TEST_P(Wizard, EscapeAndTheCloseBoxDuringAnUpdateLeaveTheResultOnScreen) {
    WriteFirmware(true);
    // A paced device slows the transfer, so the key and close request arrive while the update
    // runs.
    StartDevice({"--start-in-bios", "--pace"});
    OpenWizard();
    NextToInfo();
    ASSERT_TRUE(WaitFor([&] { return ConnectDone(); }, kDeviceTimeoutMs));
    ASSERT_TRUE(ButtonsAre(true, true, true))
        << Control<CXColorStatic>(sheet->InfoPage(), "m_status")->text().toStdString() << "\n"
        << Log();
    Button(QWizard::NextButton)->click();
    CUpdatePropertyPage* page = sheet->UpdatePage();
    auto* progress = Control<QProgressBar>(page, "m_progress");
    // The wait also ends if the worker stops early; the following ASSERT then reports the status
    // and log instead of the keys being tested after the update.
    ASSERT_TRUE(WaitFor([&] { return progress->value() >= 2 || !sheet->WorkerRunning(); },
                        kDeviceTimeoutMs));
    ASSERT_TRUE(sheet->WorkerRunning())
        << Control<CXColorStatic>(page, "m_status")->text().toStdString() << "\n"
        << Log();

    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    // close() returns false because the close event is refused.
    EXPECT_FALSE(sheet->close());
    QCoreApplication::processEvents();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->currentId(), 2);

    ASSERT_TRUE(WaitFor([&] { return !sheet->WorkerRunning(); }, kDeviceTimeoutMs));
    // Whatever was queued by the key and the close box has been handled.
    QCoreApplication::processEvents();
    EXPECT_TRUE(sheet->isVisible()) << "the result stays on screen";
    EXPECT_EQ(Control<CXColorStatic>(page, "m_status")->text(),
              Tr("Update operation successfully finished.", "Updatevorgang erfolgreich beendet."))
        << Log();
    EXPECT_TRUE(Button(QWizard::FinishButton)->isVisible());

    // Once it has ended, the wizard closes as usual.
    sheet->close();
    EXPECT_FALSE(sheet->isVisible());
}

// A second updater on the same device: the Info page says that the port is in
// use, in the user's language, and nothing reaches the device.
TEST_P(Wizard, ADeviceThatAnotherUpdaterHoldsIsShownInUse) {
    WriteFirmware(true);
    StartDevice({"--start-in-bios"});
    // A second lock on the device's port stands for another updater holding it.
    DeviceLock other;
    ASSERT_TRUE(other.Acquire(device.SlavePath()).Ok());
    OpenWizard();
    NextToInfo();
    CInfoPropertyPage* info = sheet->InfoPage();
    // Until the check writes its first line, the status shows the page's own
    // text as it stands in the page's template, with its device word.
    EXPECT_EQ(Control<CXColorStatic>(info, "m_status")->text(),
              Tr("Connecting to Coder...", "Verbindungsaufbau zum Coder..."));
    ASSERT_TRUE(WaitFor([&] { return ConnectDone(); }, kDeviceTimeoutMs));
    EXPECT_EQ(Control<CXColorStatic>(info, "m_status")->text(),
              Tr("Could not connect to Tarvik!", "Verbindungsaufbau zum Tarvik fehlgeschlagen!"));
    const QStringList detail =
        Control<CXColorStatic>(info, "m_detail")->text().split(QLatin1Char('\n'));
    ASSERT_EQ(detail.size(), 2) << Control<CXColorStatic>(info, "m_detail")->text().toStdString();
    EXPECT_EQ(detail[0],
              Tr("Could not detect baud rate.", "Baudrate konnte nicht ermittelt werden."));
    EXPECT_TRUE(detail[1].startsWith(QStringLiteral("COM5 (")));
    EXPECT_TRUE(detail[1].endsWith(
        Tr("): in use by another program", "): von einem anderen Programm belegt")))
        << detail[1].toStdString();
    // The device gets nothing, and no log file is created by this run.
    EXPECT_TRUE(device.ReceivedMessages().empty());
    EXPECT_FALSE(fs::exists(programDir + "/TarvikUpdaterLog.txt")) << "the other run's log";
    EXPECT_TRUE(ButtonsAre(true, false, true));

    // Once the other updater is done, going back and on finds the device.
    other.Release();
    Button(QWizard::BackButton)->click();
    NextToInfo();
    // A later visit keeps the last outcome, in black and plain, until the new
    // check writes over it.
    EXPECT_EQ(Control<CXColorStatic>(info, "m_status")->text(),
              Tr("Could not connect to Tarvik!", "Verbindungsaufbau zum Tarvik fehlgeschlagen!"));
    EXPECT_EQ(Control<CXColorStatic>(info, "m_status")->TextColor(), kTextBlack);
    EXPECT_FALSE(Control<CXColorStatic>(info, "m_status")->IsBold());
    EXPECT_EQ(Control<CXColorStatic>(info, "m_detail")->text(), QString());
    ASSERT_TRUE(WaitFor([&] { return ConnectDone(); }, kDeviceTimeoutMs));
    EXPECT_EQ(Control<CXColorStatic>(info, "m_status")->text(),
              Tr("The Tarvik is running the Bios!", "Der Tarvik befindet sich im Bios!"));
    // Back to the first page gives the device up again.
    Button(QWizard::BackButton)->click();
    EXPECT_TRUE(other.Acquire(device.SlavePath()).Ok());
}

// A log that cannot be written is said once, on the page where it shows, and
// a log that holds nothing is not offered after a failure.
TEST_P(Wizard, ALogThatCannotBeWrittenIsSaidOnTheInfoPage) {
    WriteFirmware(true);
    StartDevice({"--start-in-bios", "--nack", "0:16:3"});
    OpenWizard();
    // The log points into a folder that does not exist, so opening it fails with ENOENT.
    const std::string log = programDir + "/missing/TarvikUpdaterLog.txt";
    sheet->SetLogFilePath(log);
    NextToInfo();
    ASSERT_TRUE(WaitFor([&] { return ConnectDone(); }, kDeviceTimeoutMs));
    CInfoPropertyPage* info = sheet->InfoPage();
    EXPECT_TRUE(Control<CXColorStatic>(info, "m_logProblem")->isVisible());
    // The reason text comes from the system error category, so it matches whatever message the
    // platform gives for ENOENT.
    const std::string reason = std::system_category().message(ENOENT);
    EXPECT_EQ(Control<CXColorStatic>(info, "m_logProblem")->text().toStdString(),
              German() ? "Die Logdatei " + log + " kann nicht geschrieben werden: " + reason
                       : "The log file " + log + " cannot be written: " + reason);
    EXPECT_EQ(Control<CXColorStatic>(info, "m_logProblem")->TextColor(), kTextRed);

    Button(QWizard::NextButton)->click();
    CUpdatePropertyPage* page = sheet->UpdatePage();
    ASSERT_TRUE(WaitFor([&] { return !sheet->WorkerRunning(); }, kDeviceTimeoutMs));
    EXPECT_EQ(Control<CXColorStatic>(page, "m_status")->text(),
              Tr("Update operation failed!", "Updatevorgang fehlgeschlagen!"));
    // The log holds nothing, so the log button is not offered after the failure.
    EXPECT_TRUE(Control<QPushButton>(page, "m_buttonShowLog")->isHidden());
    // The log's problem is not said again; the history beside it is a record of
    // its own, and that it could not be written is said in its own words.
    const std::string history = programDir + "/missing/TarvikUpdaterHistory.jsonl";
    EXPECT_EQ(Control<CXColorStatic>(page, "m_logProblem")->text().toStdString(),
              German() ? "Der Update-Verlauf " + history +
                             " konnte den Eintrag dieses Laufs nicht aufnehmen: " + reason
                       : "The update history " + history +
                             " could not take this run's record: " + reason);
}

// The settings file is read only when it is a small plain file: a link to
// /dev/zero in its place would otherwise take all memory as the wizard starts.
TEST_P(Wizard, ASettingsFileThatNeverEndsIsNotRead) {
    // Confirms the path the test replaces is the very file the settings object uses.
    EXPECT_EQ(UserSettingsPath(), OpenUserSettings()->fileName());
    WriteFirmware(true);
    PseudoTerminal port;
    MapPort(3, port.SlavePath());
    // Port 3 is stored and mapped, so reading the file would select 3.
    OpenUserSettings()->setValue(QStringLiteral("SerialPort"), 3);
    const std::string path = UserSettingsPath().toStdString();
    fs::remove(path);
    // The settings file is replaced by a link to /dev/zero, which never ends when read.
    fs::create_symlink("/dev/zero", path);
    OpenWizard();
    WaitForConnectPage();
    // Port 3 not being selected shows the file was not read.
    EXPECT_NE(Control<QComboBox>(sheet->ConnectPage(), "m_comboPort")->currentData().toInt(), 3)
        << "the default port, not the stored one";
    // The wizard leaves the link in place; the test removes it itself.
    EXPECT_TRUE(fs::is_symlink(path)) << "left as it was";
    fs::remove(path);
}

// Each test runs with "en" and "de"; the name generator labels the runs English and German.
INSTANTIATE_TEST_SUITE_P(Languages, Wizard, ::testing::Values(std::string("en"), std::string("de")),
                         [](const auto& info) {
                             return info.param == "de" ? "German" : "English";
                         });

}  // namespace

#include "wizard_test.moc"
