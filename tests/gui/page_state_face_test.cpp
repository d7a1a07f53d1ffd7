// The Qt face draws every page state of the wizard's flow as the one table of
// page states says, control by control, in both languages: the table that a
// test of any other face is driven by as well.

#include <gtest/gtest.h>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>

#include "app/connect_property_page.h"
#include "app/flow/page_state_table.h"
#include "app/info_property_page.h"
#include "app/update_property_page.h"
#include "app/xcolor_static.h"
#include "tests/gui/qt_test_environment.h"
#include "tests/gui/wizard_fixture.h"

namespace {

// Adds nothing to WizardFixture: each test gets the real wizard, its language parameter, a program
// folder and cleared user settings from it.
class PageStates : public WizardFixture {};

// Looks the id up on the Info page for kInfoPage and on the Update page for every other page; the
// test calls it only for rows that are not on the Connect page.
QWidget* ControlOf(CUpdaterPropertySheet& sheet, WizardPageIndex page, int id) {
    return page == kInfoPage ? sheet.InfoPage()->ControlById(id)
                             : sheet.UpdatePage()->ControlById(id);
}

// Only labels and buttons have a text to compare; any other control gives an empty string, and the
// caller checks text only for those two kinds.
QString TextOf(const QWidget* control) {
    if (const auto* label = qobject_cast<const QLabel*>(control)) {
        return label->text();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(control)) {
        return button->text();
    }
    return {};
}

TEST_P(PageStates, EveryControlShowsTheTablesTextAndColour) {
    WriteFirmware(true);
    OpenWizard();
    WaitForConnectPage();
    // One wizard serves every row in table order: each row's reach is given the sheet's flow, and
    // pages and buttons are redrawn from it before any widget is read.
    for (const PageStateRow& row : PageStateTable(lang)) {
        SCOPED_TRACE(row.name);
        row.reach(sheet->Flow());
        sheet->DrawPages();
        sheet->DrawButtons();
        if (row.page != kConnectPage) {
            for (const auto& [id, view] : row.view.controls) {
                SCOPED_TRACE(id);
                QWidget* control = ControlOf(*sheet, row.page, id);
                // An ASSERT returns from the whole test body, so one missing control ends every
                // later row as well.
                ASSERT_NE(control, nullptr) << "the face has no control " << id;
                // isHidden, unlike isVisible, does not depend on whether the page holding the
                // control is the one shown.
                EXPECT_EQ(control->isHidden(), !view.visible);
                if (qobject_cast<QLabel*>(control) != nullptr ||
                    qobject_cast<QAbstractButton*>(control) != nullptr) {
                    EXPECT_EQ(TextOf(control), QString::fromStdString(view.text));
                }
                if (const auto* coloured = qobject_cast<CXColorStatic*>(control)) {
                    const QColor button = coloured->palette().color(QPalette::ButtonText);
                    // RgbOf gets the control's own ButtonText colour along with the table's
                    // colour, and its result must equal the colour the control draws its text
                    // with.
                    const Rgb rgb =
                        RgbOf(view.colour, Rgb{button.red(), button.green(), button.blue()});
                    EXPECT_EQ(coloured->TextColor(), QColor(rgb.red, rgb.green, rgb.blue));
                    EXPECT_EQ(coloured->IsBold(), view.bold);
                }
            }
        }
        const ButtonsView& buttons = row.buttons;
        EXPECT_EQ(Button(QWizard::BackButton)->text(), QString::fromStdString(buttons.backText));
        EXPECT_EQ(Button(QWizard::BackButton)->isEnabled(), buttons.backEnabled);
        // Cancel is hidden exactly in the end arrangement; then Finish stands in for a hidden Next
        // and must be enabled, otherwise Next and Cancel follow the row's flags.
        EXPECT_EQ(Button(QWizard::CancelButton)->isHidden(), buttons.endArrangement);
        if (buttons.endArrangement) {
            EXPECT_EQ(Button(QWizard::FinishButton)->text(),
                      QString::fromStdString(buttons.finishText));
            EXPECT_TRUE(Button(QWizard::FinishButton)->isEnabled());
            EXPECT_TRUE(Button(QWizard::NextButton)->isHidden());
        } else {
            EXPECT_EQ(Button(QWizard::NextButton)->text(),
                      QString::fromStdString(buttons.nextText));
            EXPECT_EQ(Button(QWizard::NextButton)->isEnabled(), buttons.nextEnabled);
            EXPECT_EQ(Button(QWizard::CancelButton)->isEnabled(), buttons.cancelEnabled);
        }
    }
}

// Each test runs once per language; "de" is named German and "en" English in the test names.
INSTANTIATE_TEST_SUITE_P(Languages, PageStates,
                         ::testing::Values(std::string("en"), std::string("de")),
                         [](const auto& info) {
                             return info.param == "de" ? "German" : "English";
                         });

}  // namespace
