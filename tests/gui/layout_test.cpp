// Every text of the wizard fits its control and shows whole inside the room the
// window gives its page, at the screen scale and font size this process runs
// with (QT_SCALE_FACTOR or QT_FONT_DPI, set per test entry), in both languages,
// in every state a page shows (every failure text the wizard can show with its
// advice among them), at the window's size and at its minimum size. Between
// pages the window keeps the size it has unless a page cannot fit in it.

#include <gtest/gtest.h>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionComboBox>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "app/connect_property_page.h"
#include "app/info_property_page.h"
#include "app/update_property_page.h"
#include "app/updater_property_sheet.h"
#include "tests/gui/qt_test_environment.h"
#include "tests/gui/wizard_fixture.h"
#include "tests/support/pseudo_terminal.h"
#include "uecp/error_codes.h"
#include "update/display_text.h"

namespace {

constexpr int kDeviceTimeoutMs = 60000;

std::string Describe(const QWidget* w) {
    std::string name = w->metaObject()->className();
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
        name += " \"" + label->text().toStdString() + "\"";
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
        name += " \"" + button->text().toStdString() + "\"";
    } else if (const auto* combo = qobject_cast<const QComboBox*>(w)) {
        name += " \"" + combo->currentText().toStdString() + "\"";
    }
    return name;
}

// The room a label's text takes, from its font's metrics, with the label's
// flags; a word-wrapped label is measured at its own width, so a word that is
// longer than the label shows as too wide.
QSize LabelTextNeeds(const QLabel* label, const QRect& room) {
    const int flags = static_cast<int>(label->alignment()) |
                      (label->wordWrap() ? Qt::TextWordWrap : 0) | Qt::TextShowMnemonic;
    const QRect bounds = label->fontMetrics().boundingRect(
        QRect(0, 0, label->wordWrap() ? room.width() : 0, 0), flags, label->text());
    return bounds.size();
}

void ExpectLabelFits(const QLabel* label, const std::string& where) {
    if (label->text().isEmpty() || label->textFormat() == Qt::RichText) {
        return;
    }
    const QRect room = label->contentsRect();
    const QSize needs = LabelTextNeeds(label, room);
    EXPECT_GE(room.width(), needs.width())
        << where << ": " << Describe(label) << " cut on the right";
    EXPECT_GE(room.height(), needs.height()) << where << ": " << Describe(label) << " cut below";
    if (label->wordWrap()) {
        EXPECT_GE(label->height(), label->heightForWidth(label->width()))
            << where << ": " << Describe(label) << " lower than its wrapped text";
    }
}

void ExpectComboFits(const QComboBox* combo, const std::string& where) {
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    option.currentText = combo->currentText();
    const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                       QStyle::SC_ComboBoxEditField, combo);
    const QFontMetrics& fm = combo->fontMetrics();
    for (int i = 0; i < combo->count(); ++i) {
        EXPECT_GE(field.width(), fm.horizontalAdvance(combo->itemText(i)))
            << where << ": " << Describe(combo) << " cuts entry "
            << combo->itemText(i).toStdString();
    }
    EXPECT_GE(field.height(), fm.height()) << where << ": " << Describe(combo) << " cut below";
}

void ExpectListFits(const QListWidget* list, const std::string& where) {
    const QFontMetrics& fm = list->fontMetrics();
    for (int i = 0; i < list->count(); ++i) {
        const QRect item = list->visualItemRect(list->item(i));
        EXPECT_GE(item.width(), fm.horizontalAdvance(list->item(i)->text()))
            << where << ": list entry " << list->item(i)->text().toStdString() << " cut";
        EXPECT_GE(item.height(), fm.height()) << where << ": list entry cut below";
    }
}

// Layouts redone and the window fitted to them.
void Settle() {
    for (int i = 0; i < 3; ++i) {
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

// The part of `w` that shows: its rectangle in the sheet's coordinates, cut to
// each of its parents.
QRect ShownPart(const QWidget* w, const QWidget* sheet) {
    QRect shown(w->mapTo(sheet, QPoint(0, 0)), w->size());
    for (const QWidget* p = w->parentWidget(); p != nullptr && p != sheet; p = p->parentWidget()) {
        shown &= QRect(p->mapTo(sheet, QPoint(0, 0)), p->size());
    }
    return shown & sheet->rect();
}

// Every shown label, check box, radio button, push button, list and combo box
// of the sheet (pages, header and wizard buttons) is at least as large as its
// text needs and shows whole; the page shows whole, and its controls keep the
// page's margins.
void ExpectTextsFit(QWizard* sheet, const std::string& where) {
    Settle();
    QWizardPage* page = sheet->currentPage();
    const QRect pageRect(page->mapTo(sheet, QPoint(0, 0)), page->size());
    const QRect shownPage = ShownPart(page, sheet);
    EXPECT_EQ(shownPage, pageRect) << where << ": the page (" << pageRect.width() << "x"
                                   << pageRect.height() << ") is cut by the window (shown "
                                   << shownPage.width() << "x" << shownPage.height() << ")";
    const QRect pageInside = pageRect.marginsRemoved(page->layout()->contentsMargins());
    for (QWidget* w : sheet->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(sheet) || w->window() != sheet) {
            continue;
        }
        bool checked = true;
        if (const auto* label = qobject_cast<const QLabel*>(w)) {
            ExpectLabelFits(label, where);
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
            if (button->text().isEmpty()) {
                continue;
            }
            const QSize needs = button->sizeHint();
            EXPECT_GE(button->width(), needs.width())
                << where << ": " << Describe(button) << " cut";
            EXPECT_GE(button->height(), needs.height())
                << where << ": " << Describe(button) << " cut below";
        } else if (const auto* combo = qobject_cast<const QComboBox*>(w)) {
            ExpectComboFits(combo, where);
        } else if (const auto* list = qobject_cast<const QListWidget*>(w)) {
            ExpectListFits(list, where);
        } else {
            checked = false;
        }
        if (!checked) {
            continue;
        }
        const QRect inSheet(w->mapTo(sheet, QPoint(0, 0)), w->size());
        const QRect shown = ShownPart(w, sheet);
        EXPECT_EQ(shown, inSheet) << where << ": " << Describe(w) << " cut by the window ("
                                  << shown.width() << " of " << inSheet.width() << " wide, "
                                  << shown.height() << " of " << inSheet.height() << " high)";
        if (page->isAncestorOf(w)) {
            EXPECT_TRUE(pageInside.contains(inSheet))
                << where << ": " << Describe(w) << " reaches into the page's margin";
        }
    }
}

std::string ScaleName() {
    const char* factor = std::getenv("QT_SCALE_FACTOR");
    const char* fontDpi = std::getenv("QT_FONT_DPI");
    return std::string(factor != nullptr ? factor : "1") +
           (fontDpi != nullptr ? std::string(", font dpi ") + fontDpi : "");
}

class PageLayout : public WizardFixture {
protected:
    void SetUp() override {
        WizardFixture::SetUp();
        WriteFirmware(true);
    }

    void OpenWizardAndWait() {
        OpenWizard();
        WaitForConnectPage();
        firstSize = sheet->size();
    }

    std::string Where(const std::string& name) const {
        return "scale " + ScaleName() + ", " + lang + ", " + name;
    }

    // The window as the user left it before `change` shows a new state: it
    // keeps that size unless the page cannot fit in it.
    template <class Change>
    void Show(const std::string& name, Change change, bool picture = false) {
        const QSize before = sheet->size();
        const QSize room = ShownPart(sheet->currentPage(), sheet.get()).size();
        change();
        Settle();
        // What the page needs at the width it had: its wrapped texts take fewer
        // lines on a page wider than their reading width, so a window with room
        // to spare keeps its size.
        QWizardPage* page = sheet->currentPage();
        QSize needs = page->minimumSizeHint();
        if (page->layout()->hasHeightForWidth() && room.width() > needs.width()) {
            needs.setHeight(page->layout()->totalHeightForWidth(room.width()));
        }
        if (needs.width() <= room.width() && needs.height() <= room.height()) {
            EXPECT_EQ(sheet->size(), before)
                << Where(name) << ": the window changed its size by itself, although the page ("
                << needs.width() << "x" << needs.height() << ") fits the room it had ("
                << room.width() << "x" << room.height() << ")";
        }
        CheckPage(name, picture);
    }

    // The page as it is now, at the window's size and at its minimum size; at
    // scale 2 also its pictures for the documentation, at the size the window
    // opened with and at its minimum size.
    void CheckPage(const std::string& name, bool picture = false) {
        ExpectTextsFit(sheet.get(), Where(name));
        const QSize size = sheet->size();
        if (picture && ScaleName() == "2") {
            sheet->resize(firstSize);
            Settle();
            SaveScreenshot(sheet.get(), "2x/" + lang, name);
        }
        sheet->resize(1, 1);
        ExpectTextsFit(sheet.get(), Where(name) + " (smallest window)");
        if (picture && ScaleName() == "2") {
            SaveScreenshot(sheet.get(), "2x/" + lang, name + "-smallest");
        }
        sheet->resize(size);
        Settle();
    }

    bool Idle() const { return !sheet->WorkerRunning(); }
    void Click(QWizard::WizardButton which) { Button(which)->click(); }

    // Every failure the Info page can show: each reason why the port could not
    // be opened, and no answer on a port that opened.
    void EveryConnectFailure() {
        for (int s = static_cast<int>(SerialOpenStatus::kOk); KnownOpenStatus(s); ++s) {
            const auto status = static_cast<SerialOpenStatus>(s);
            const SerialOpenResult open{
                status, status == SerialOpenStatus::kOk ? 0 : EIO,
                "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"};
            Show(std::string("3-info-failed, port ") + SerialOpenStatusName(status),
                 [&] { sheet->ShowConnectOutcome(CONNECT_FAILED, open); });
        }
    }

    // Every result an update can end with (every code that has a name), with
    // each place the device can be left in; a part that failed while flashing
    // with every block error; a refused file with every reason; a failed erase
    // with every error. All with the log's path and its button below.
    void EveryUpdateOutcome() {
        for (int code = UPDATE_OK; code < 64; ++code) {
            const auto result = static_cast<UpdateResult>(code);
            if (std::string(UpdateResultName(result)) == "UPDATE_UNKNOWN") {
                continue;
            }
            for (const DeviceStage stage :
                 {DeviceStage::kFirmwareRunning, DeviceStage::kInBios, DeviceStage::kFlashChanged,
                  DeviceStage::kFlashComplete}) {
                ShowOutcome(result, IDS_ERR_OK, {}, stage);
            }
            if (result == UPDATE_FIRMWARE_FLASH_FAILED || result == UPDATE_SAMPLES_FLASH_FAILED ||
                result == UPDATE_DSP_FLASH_FAILED) {
                for (int blockError = 0; KnownErrorCode(blockError); ++blockError) {
                    ShowOutcome(result, blockError, {}, DeviceStage::kFlashChanged);
                }
            }
        }
        UpdateDetail portLost;
        portLost.portLost = true;
        ShowOutcome(UPDATE_FIRMWARE_FLASH_FAILED, IDS_ERR_LINE_LOST, portLost,
                    DeviceStage::kFlashChanged);
        UpdateDetail remoteLost;
        remoteLost.portLost = true;
        remoteLost.remoteLineLost = "rfc2217://transmitter-site-b.example:4001";
        ShowOutcome(UPDATE_FIRMWARE_FLASH_FAILED, IDS_ERR_LINE_LOST, remoteLost,
                    DeviceStage::kFlashChanged);
        remoteLost.lostAfterTransfer = true;
        ShowOutcome(UPDATE_RECONNECT_FAILED, IDS_ERR_OK, remoteLost, DeviceStage::kFlashComplete);
        for (int p = static_cast<int>(FileProblem::kMissing);
             p <= static_cast<int>(FileProblem::kNotErased); ++p) {
            UpdateDetail refused;
            refused.file.problem = static_cast<FileProblem>(p);
            refused.file.path = programDir + "/TK_V02_15.img";
            refused.file.otherPath = programDir + "/TK_DSP_V01_04.dsp";
            refused.file.size = 2560;
            refused.file.erasedEnd = 0xC0000;
            ShowOutcome(UPDATE_FIRMWARE_OPEN_FAILED, IDS_ERR_OK, refused,
                        DeviceStage::kFirmwareRunning);
        }
        for (int eraseError = 1; KnownErrorCode(eraseError); ++eraseError) {
            UpdateDetail erase;
            erase.erasePart = 1;
            erase.eraseError = eraseError;
            ShowOutcome(UPDATE_ERASE_FAILED, IDS_ERR_OK, erase, DeviceStage::kFlashChanged);
        }
    }

    void ShowOutcome(UpdateResult result, int blockError, const UpdateDetail& found,
                     DeviceStage stage) {
        Show("7-update-failed, " + std::string(UpdateResultName(result)) + ", block error " +
                 std::to_string(blockError) + ", stage " + std::to_string(static_cast<int>(stage)),
             [&] {
                 sheet->ShowUpdateOutcome(result, static_cast<UECP_IO_Error>(blockError), found,
                                          stage);
             });
    }

    // The result codes of the protocol and IO layers: every named one, and the
    // device's acknowledgement codes up to 31, of which the last have no name.
    static bool KnownErrorCode(int code) {
        constexpr int kLastAcknowledgementCode = 31;
        return code <= kLastAcknowledgementCode ||
               std::string(GetErrorName(code)) != GetErrorName(-1);
    }

    // Every reason a port cannot be opened; an unknown value is named "failed",
    // as kFailed is, the last of them.
    static bool KnownOpenStatus(int s) {
        return s <= static_cast<int>(SerialOpenStatus::kFailed) ||
               std::string(SerialOpenStatusName(static_cast<SerialOpenStatus>(s))) != "failed";
    }

    QSize firstSize;
};

// Connect page, detection running and failed, device found, flashing, success;
// the user made the window as small as it goes on the first page.
TEST_P(PageLayout, TheNormalPathAndANoAnswerInTheSmallestWindow) {
    PseudoTerminal silent;  // a present port that never answers
    MapPort(1, silent.SlavePath());
    StartDevice({"--rate", "2400"});
    OpenWizardAndWait();
    CheckPage("1-connect", true);
    sheet->resize(1, 1);  // as small as the user can make it
    Settle();

    CConnectPropertyPage* connect = sheet->ConnectPage();
    connect->SelectPort(1);
    Show(
        "2-info-detecting", [&] { Click(QWizard::NextButton); }, true);
    Show(
        "3-info-failed", [&] { ASSERT_TRUE(WaitFor([&] { return Idle(); }, kDeviceTimeoutMs)); },
        true);
    EveryConnectFailure();
    Show("3-info-failed, log not written", [&] {
        sheet->InfoPage()->ShowLogProblem(QString::fromStdString(
            LogProblemText(programDir + "/TarvikUpdaterLog.txt", EACCES, lang)));
    });

    Show("1-connect, back", [&] { Click(QWizard::BackButton); });
    connect->SelectPort(5);
    Show(
        "4-info-firmware",
        [&] {
            Click(QWizard::NextButton);
            ASSERT_TRUE(WaitFor([&] { return Idle(); }, kDeviceTimeoutMs));
        },
        true);

    auto* progress = Control<QProgressBar>(sheet->UpdatePage(), "m_progress");
    Show(
        "5-update-flashing",
        [&] {
            Click(QWizard::NextButton);
            ASSERT_TRUE(
                WaitFor([&] { return progress->value() >= 10 || Idle(); }, kDeviceTimeoutMs));
            ASSERT_FALSE(Idle()) << "the update ended before it was seen flashing:\n" << Log();
        },
        true);
    Show(
        "6-update-success", [&] { ASSERT_TRUE(WaitFor([&] { return Idle(); }, kDeviceTimeoutMs)); },
        true);
}

// A failed update with every failure text the Update page can show, and the
// boot loader that the next check finds; the window keeps the size it opened with.
TEST_P(PageLayout, EveryFailedUpdateAndTheBootLoader) {
    StartDevice({"--nack", "3:16:3"});
    OpenWizardAndWait();
    Show("4-info-firmware, before a failed update", [&] {
        Click(QWizard::NextButton);
        ASSERT_TRUE(WaitFor([&] { return Idle(); }, kDeviceTimeoutMs));
    });
    Show(
        "7-update-failed",
        [&] {
            Click(QWizard::NextButton);
            ASSERT_TRUE(WaitFor([&] { return Idle(); }, kDeviceTimeoutMs));
        },
        true);
    EveryUpdateOutcome();
    Show("7-update-failed, log not written", [&] {
        sheet->UpdatePage()->ShowLogProblem(QString::fromStdString(
            LogProblemText(programDir + "/TarvikUpdaterLog.txt", EACCES, lang)));
    });

    Show("1-connect, start", [&] {
        Click(QWizard::BackButton);
        WaitForConnectPage();
    });
    Show(
        "8-info-bios",
        [&] {
            Click(QWizard::NextButton);
            ASSERT_TRUE(WaitFor([&] { return Idle(); }, kDeviceTimeoutMs));
        },
        true);
}

INSTANTIATE_TEST_SUITE_P(Languages, PageLayout,
                         ::testing::Values(std::string("en"), std::string("de")),
                         [](const auto& info) {
                             return info.param == "de" ? "German" : "English";
                         });

}  // namespace
