// Every text of the wizard fits its control, at the screen scale and font size
// this process runs with (QT_SCALE_FACTOR or QT_FONT_DPI, set per test entry),
// in both languages, in every state a page shows, at the window's first size
// and at its minimum size.

#include <gtest/gtest.h>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionComboBox>

#include <cstdlib>
#include <string>

#include "app/connect_property_page.h"
#include "app/update_property_page.h"
#include "app/updater_property_sheet.h"
#include "tests/gui/qt_test_environment.h"
#include "tests/gui/wizard_fixture.h"
#include "tests/support/pseudo_terminal.h"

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

// Every shown label, check box, radio button, push button, list and combo box
// of the sheet (pages, header and wizard buttons) is at least as large as its
// text needs and lies inside the window.
void ExpectTextsFit(QWidget* sheet, const std::string& where) {
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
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
        if (checked) {
            const QRect inSheet(w->mapTo(sheet, QPoint(0, 0)), w->size());
            EXPECT_TRUE(sheet->rect().contains(inSheet))
                << where << ": " << Describe(w) << " runs out of the window";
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

    // The page as it is now, at the window's first size and at its minimum
    // size; at scale 2 also its picture for the documentation.
    void CheckPage(const std::string& name) {
        const std::string where = "scale " + ScaleName() + ", " + lang + ", " + name;
        ExpectTextsFit(sheet.get(), where);
        EXPECT_EQ(sheet->size(), firstSize) << where << ": the window changed its size by itself";
        if (ScaleName() == "2") {
            SaveScreenshot(sheet.get(), "2x/" + lang, name);
        }
        sheet->resize(1, 1);
        ExpectTextsFit(sheet.get(), where + " (smallest window)");
        sheet->resize(firstSize);
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }

    bool Idle() const { return !sheet->WorkerRunning(); }
    void Click(QWizard::WizardButton which) { Button(which)->click(); }

    QSize firstSize;
};

// Connect page, detection running and failed, device found, flashing, success.
TEST_P(PageLayout, TheNormalPathAndANoAnswer) {
    PseudoTerminal silent;  // a present port that never answers
    MapPort(1, silent.SlavePath());
    StartDevice({"--rate", "2400"});
    OpenWizardAndWait();
    CheckPage("1-connect");

    CConnectPropertyPage* connect = sheet->ConnectPage();
    connect->SelectPort(1);
    Click(QWizard::NextButton);
    CheckPage("2-info-detecting");
    ASSERT_TRUE(WaitFor([&] { return Idle(); }, kDeviceTimeoutMs));
    CheckPage("3-info-failed");

    Click(QWizard::BackButton);
    connect->SelectPort(5);
    Click(QWizard::NextButton);
    ASSERT_TRUE(WaitFor([&] { return Idle(); }, kDeviceTimeoutMs));
    CheckPage("4-info-firmware");

    Click(QWizard::NextButton);
    auto* progress = Control<QProgressBar>(sheet->UpdatePage(), "m_progress");
    ASSERT_TRUE(WaitFor([&] { return progress->value() >= 10 || Idle(); }, kDeviceTimeoutMs));
    ASSERT_FALSE(Idle()) << "the update ended before it was seen flashing";
    CheckPage("5-update-flashing");
    ASSERT_TRUE(WaitFor([&] { return Idle(); }, kDeviceTimeoutMs));
    CheckPage("6-update-success");
}

// A failed update, and the boot loader that the next check finds.
TEST_P(PageLayout, AFailedUpdateAndTheBootLoader) {
    StartDevice({"--nack", "3:16:3"});
    OpenWizardAndWait();
    Click(QWizard::NextButton);
    ASSERT_TRUE(WaitFor([&] { return Idle(); }, kDeviceTimeoutMs));
    Click(QWizard::NextButton);
    ASSERT_TRUE(WaitFor([&] { return Idle(); }, kDeviceTimeoutMs));
    CheckPage("7-update-failed");

    Click(QWizard::BackButton);
    WaitForConnectPage();
    Click(QWizard::NextButton);
    ASSERT_TRUE(WaitFor([&] { return Idle(); }, kDeviceTimeoutMs));
    CheckPage("8-info-bios");
}

INSTANTIATE_TEST_SUITE_P(Languages, PageLayout,
                         ::testing::Values(std::string("en"), std::string("de")),
                         [](const auto& info) {
                             return info.param == "de" ? "German" : "English";
                         });

}  // namespace
