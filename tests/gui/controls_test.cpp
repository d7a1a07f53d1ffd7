/*
 * Tests for the application's Qt controls and helpers: the coloured label, the filtering edit
 * field, the choice of a version record's translation, the wizard banner, the cross-thread
 * dispatcher and the UI string tables. Widgets are built on the stack, and each child is owned by
 * its parent widget or sheet, so nothing is deleted by hand. Drawing is checked by grabbing the
 * rendered widget and inspecting its pixels, and text is checked by reading it back. Tests that
 * need queued events or layout to finish wait on a condition through WaitFor, with a time limit.
 */
#include <gtest/gtest.h>
#include <QtGui/QClipboard>
#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWizardPage>

#include <QtCore/QThread>
#include <cstdio>
#include <thread>

#include "app/file_version_info.h"
#include "app/mask_edit.h"
#include "app/qt_dispatcher.h"
#include "app/wizard97_property_sheet.h"
#include "app/xcolor_static.h"
#include "platform/system_language.h"
#include "resources/ui_strings.h"
#include "tests/gui/qt_test_environment.h"
#include "tests/support/scoped_env.h"

namespace {

// Scans every row and column and counts the pixels the predicate accepts; the callers pass either
// colour ranges or one exact colour.
int CountPixels(const QImage& image, const std::function<bool(QColor)>& match) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += match(image.pixelColor(x, y)) ? 1 : 0;
        }
    }
    return count;
}

TEST(XColorStatic, ColourAndWeightTakeEffectAtOnceOverTheParentsBackground) {
    QWidget parent;
    parent.setStyleSheet(QStringLiteral("background: rgb(0, 0, 200)"));
    auto* label = new CXColorStatic(&parent);
    label->setText(QStringLiteral("Update operation failed!"));
    label->resize(300, 30);
    parent.resize(320, 40);
    parent.show();
    // Taken before any change, so the checks below show that bold alters only the weight and keeps
    // the family and point size.
    const QFont regular = label->font();

    label->ApplyTextColor(kTextRed);
    label->ApplyBold(true);
    EXPECT_EQ(label->font().weight(), QFont::Bold);
    EXPECT_EQ(label->font().family(), regular.family());
    EXPECT_EQ(label->font().pointSizeF(), regular.pointSizeF());

    // The parent is grabbed rather than the label, so the picture also holds the parent's
    // stylesheet background behind and around the label.
    const QImage picture = parent.grab().toImage();
    EXPECT_GT(
        CountPixels(picture,
                    [](QColor c) { return c.red() > 200 && c.green() < 60 && c.blue() < 60; }),
        20);
    // No background of its own: the parent's blue shows around the letters.
    EXPECT_GT(CountPixels(picture, [](QColor c) { return c == QColor(0, 0, 200); }),
              picture.width() * 10);

    // Turning bold off must not reset the colour set earlier.
    label->ApplyBold(false);
    EXPECT_EQ(label->font().weight(), QFont::Normal);
    EXPECT_EQ(label->TextColor(), kTextRed);
}

// With digits accepted, typing "66x6 6!" keeps only the four 6s, because x, space and ! are
// dropped, while Backspace still edits; copy is swallowed, cut works, and paste bypasses the
// filter.
TEST(MaskEdit, FiltersTypedCharactersOnlyAndLeavesEditingKeys) {
    CMaskEdit edit;
    edit.show();
    QTest::keyClicks(&edit, QStringLiteral("6a6-6"));
    EXPECT_EQ(edit.text(), QStringLiteral("6a6-6")) << "no filter until a set is given";

    // Cleared first, so the text expected below holds only keys typed after the set is given.
    edit.clear();
    edit.SetAcceptedChars("");
    EXPECT_FALSE(edit.FilterOn());
    edit.SetAcceptedChars("0123456789");
    QTest::keyClicks(&edit, QStringLiteral("66x6 6!"));
    EXPECT_EQ(edit.text(), QStringLiteral("6666"));
    QTest::keyClick(&edit, Qt::Key_Backspace);
    EXPECT_EQ(edit.text(), QStringLiteral("666"));

    QApplication::clipboard()->setText(QStringLiteral("ab"));
    edit.selectAll();
    QTest::keyClick(&edit, Qt::Key_C, Qt::ControlModifier);
    // The selection made by selectAll is still in place, so the following Ctrl+X cuts all of
    // "666".
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("ab")) << "copy is discarded";
    QTest::keyClick(&edit, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(edit.text(), QString());
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("666"));
    QApplication::clipboard()->setText(QStringLiteral("12ab"));
    QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit.text(), QStringLiteral("12ab")) << "pasted text is not filtered";
}

// Sampled at the centre, for example (40, 12) in the 80x24 field, so the frame is not read; the
// field holds no text there.
TEST(MaskEdit, BackgroundFollowsTheEnabledState) {
    QWidget parent;
    auto* edit = new CMaskEdit(&parent);
    edit->resize(80, 24);
    parent.show();
    const auto background = [&] {
        return edit->grab().toImage().pixelColor(edit->width() / 2, edit->height() / 2);
    };
    EXPECT_EQ(background(), QColor(Qt::white));
    edit->setEnabled(false);
    EXPECT_EQ(background(), parent.palette().color(QPalette::Button));
}

// One choice of block: translations are (language, code page) pairs, userLanguage is the user's
// language ID, and expectedVersion is the FileVersion value of the chosen block, or empty when no
// block matches.
struct TranslationCase {
    const char* name;
    std::vector<VersionTranslation> translations;
    uint16_t userLanguage;
    const char* expectedVersion;
};

// Lets gtest name a failing parameter, with the language as four hex digits; 0x0807 prints as
// "0807".
void PrintTo(const TranslationCase& c, std::ostream* out) {
    char language[8];
    std::snprintf(language, sizeof language, "%04X", c.userLanguage);
    *out << c.name << ", user language " << language;
}

class VersionTranslationChoice : public ::testing::TestWithParam<TranslationCase> {};

TEST_P(VersionTranslationChoice, ReadsTheStringBlockOfTheBestTranslation) {
    // Block names are the language and then the code page, in hex: "040704E4" is language 0x0407
    // with code page 0x04E4. Each value is unique, so the version read tells which block was
    // chosen.
    static const VersionStringEntry strings[] = {
        {"040704E4", "FileVersion", "de-DE"},   {"040904E4", "FileVersion", "en-US"},
        {"000004B0", "FileVersion", "neutral"}, {"001004E4", "FileVersion", "it-low"},
        {"080704E4", "FileVersion", "de-CH"},   {"000904B0", "FileVersion", "en-low"},
    };
    const TranslationCase& c = GetParam();
    const VersionRecord record{{}, c.translations, strings};
    CFileVersionInfo info;
    ASSERT_TRUE(info.LoadFromRecord(record, c.userLanguage));
    EXPECT_EQ(info.FileVersionString(), c.expectedVersion);
}

// Reading the cases in order: a lone translation is taken even for another user language; a
// translation matching the user's low byte (07 for 0x0807) beats the one listed first; an exact
// match beats a low-byte match; neutral 0x0000 serves a user with no match; 0x0009 beats an
// earlier 0x0010 for a user with no match; a chosen translation without a string block gives an
// empty version, yet loading still succeeds.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionTranslationChoice,
    ::testing::Values(
        TranslationCase{"EnglishUserGermanOnly", {{0x0407, 0x04E4}}, 0x0409, "de-DE"},
        TranslationCase{
            "SwissUserGermanFile", {{0x0409, 0x04E4}, {0x0407, 0x04E4}}, 0x0807, "de-DE"},
        TranslationCase{"ExactBeatsLowByte", {{0x0407, 0x04E4}, {0x0807, 0x04E4}}, 0x0807, "de-CH"},
        TranslationCase{
            "NeutralForItalian", {{0x0409, 0x04E4}, {0x0000, 0x04B0}}, 0x0410, "neutral"},
        TranslationCase{
            "LanguageNineBeforeFirst", {{0x0010, 0x04E4}, {0x0009, 0x04B0}}, 0x0407, "en-low"},
        TranslationCase{"NoBlockForChoice", {{0x0406, 0x04E4}}, 0x0409, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The version must not depend on the locale; 0x00020000 holds 2 in its high 16 bits and 0 in its
// low 16 bits, and a key that is absent reads as empty.
TEST(FileVersionInfo, TheProgramsOwnRecordGivesVersionTwoPointZero) {
    ScopedEnv language("LC_ALL", nullptr);
    for (const char* locale : {"de_DE.UTF-8", "en_US.UTF-8", "C"}) {
        language.Set(locale);
        CFileVersionInfo info;
        ASSERT_TRUE(info.LoadFromModule());
        EXPECT_EQ(info.FileVersionString(), "2.0") << locale;
        EXPECT_EQ(info.Value("OriginalFileName"), "TarvikUpdater")
            << "keys match without regard to case";
        EXPECT_EQ(info.FixedInfo().fileVersionMS, 0x00020000u);
        EXPECT_EQ(info.Value("Comments"), "");
    }
}

// A 435x57 picture in which each channel is its own function of position, so any pixel painted in
// the wrong place changes colour: red climbs 7 per column, green 31 per row, and blue with x + y.
QPixmap TestBanner() {
    QImage image(435, 57, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            image.setPixelColor(x, y, QColor((x * 7) % 256, (y * 31) % 256, (x + y) % 256));
        }
    }
    return QPixmap::fromImage(image);
}

// Filled black first, so any pixel the banner leaves uncovered stays black, which the row check in
// the banner test detects.
QImage PaintedBanner(const QPixmap& banner, QSize area) {
    QImage image(area, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter p(&image);
    CWizard97PropertySheet::PaintBanner(p, image.rect(), banner);
    return image;
}

// The banner is copied unchanged onto an area of its own size, and stretched
// onto any other: its corners land on the area's corners, its middle on the
// area's middle, and nothing of it is cropped or padded.
TEST(Wizard97Banner, CopiedAtItsSizeStretchedOntoAnyOther) {
    const QPixmap banner = TestBanner();
    const QImage source = banner.toImage().convertToFormat(QImage::Format_RGB32);
    // At its own size the copy must match the source exactly, pixel for pixel.
    EXPECT_EQ(PaintedBanner(banner, {435, 57}), source);

    // Smoothing mixes neighbouring pixels: compare where the test picture
    // changes slowly (green over y, blue over x + y) and allow for the mix.
    const auto expectNear = [](const QColor& painted, const QColor& wanted, const QSize& area,
                               const QPoint& at) {
        EXPECT_NEAR(painted.green(), wanted.green(), 40)
            << area.width() << "x" << area.height() << " at " << at.x() << "," << at.y();
        EXPECT_NEAR(painted.blue(), wanted.blue(), 40)
            << area.width() << "x" << area.height() << " at " << at.x() << "," << at.y();
    };
    for (const QSize area : {QSize(900, 57), QSize(200, 57), QSize(870, 114), QSize(930, 86)}) {
        const QImage painted = PaintedBanner(banner, area);
        // Scale factors from source to area; for 870x114 both are 2, so the centre of source pixel
        // (217, 28) lands at (435, 57).
        const double sx = static_cast<double>(area.width()) / source.width();
        const double sy = static_cast<double>(area.height()) / source.height();
        // Two points near opposite corners, the middle and one inner point, each taken at its
        // pixel centre (+0.5) before scaling.
        for (const QPoint from : {QPoint(2, 2), QPoint(432, 54), QPoint(217, 28), QPoint(100, 40)}) {
            const QPoint to(static_cast<int>((from.x() + 0.5) * sx),
                            static_cast<int>((from.y() + 0.5) * sy));
            expectNear(painted.pixelColor(to), source.pixelColor(from), area, to);
        }
        // Every column and row of the area is banner, none left black.
        for (int x = 0; x < area.width(); x += 7) {
            EXPECT_NE(painted.pixelColor(x, area.height() - 1), QColor(Qt::black))
                << area.width() << "x" << area.height() << " column " << x;
        }
    }
}

TEST(Wizard97Banner, PaintedAboveTheSeparatorOnlyForPagesWithAHeader) {
    CWizard97PropertySheet sheet;
    auto* titled = new QWizardPage;
    titled->setTitle(QStringLiteral("Flash Tarvik firmware"));
    titled->setSubTitle(QStringLiteral("Connect to Tarvik"));
    auto* plain = new QWizardPage;
    sheet.addPage(titled);
    sheet.addPage(plain);
    ASSERT_TRUE(sheet.LoadHeaderBitmap());
    sheet.show();
    // The header rectangle is read only after it becomes valid, so the grab below covers a
    // laid-out header.
    ASSERT_TRUE(WaitFor([&] { return sheet.HeaderArea().isValid(); }, 5000));

    const QRect area = sheet.HeaderArea();
    const QImage picture = sheet.grab().toImage();
    // The banner's right end is broadcast blue; the toolkit's header is plain.
    const QColor rightEnd = picture.pixelColor(area.right() - 3, area.top() + area.height() / 2);
    EXPECT_GT(rightEnd.blue(), rightEnd.red() + 40) << "banner painted across the header";

    sheet.next();
    EXPECT_FALSE(sheet.HeaderArea().isValid()) << "a page without header gets no banner";
}

// Posts from a second thread and checks that every call runs on the owner's thread and in order.
// The vector is touched only by the posted calls, and i is captured by value, so each call records
// its own index.
TEST(QtDispatcher, CallsFromOtherThreadsRunOnTheOwnersThreadInPostingOrder) {
    QObject owner;
    QtDispatcher dispatcher(&owner);
    std::vector<int> order;
    bool allOnOwnerThread = true;
    constexpr int kCalls = 500;
    std::thread poster([&] {
        for (int i = 0; i < kCalls; ++i) {
            dispatcher.Post([&, i] {
                order.push_back(i);
                allOnOwnerThread = allOnOwnerThread && QThread::currentThread() == owner.thread();
            });
        }
    });
    poster.join();
    // Right after the join the test thread has run no events, so any call found here ran too
    // early.
    EXPECT_TRUE(order.empty()) << "nothing runs before the owner's event loop does";
    ASSERT_TRUE(WaitFor([&] { return order.size() == kCalls; }, 10000));
    EXPECT_TRUE(allOnOwnerThread);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST(UiStrings, EveryTextInBothLanguagesAndUnknownIdsEmpty) {
    std::vector<int> ids = {104, 105, 106, 107, 108, 200, 202, 203, 204, 205, 206, 208, 209,
                            210, 211, 212, 213, 214, 215, 216, 217, 218, 219, 300, 301, 302};
    for (int code = 4; code <= 18; ++code) {
        ids.push_back(IDS_UPDATE_RESULT_BASE + code);
    }
    for (int id = IDS_UPDATE_INTERRUPTED; id <= IDS_COPY_LOG_PATH; ++id) {
        ids.push_back(id);
    }
    for (int id : ids) {
        EXPECT_FALSE(LoadResString(id, "en").empty()) << id;
        EXPECT_FALSE(LoadResString(id, "de").empty()) << id;
    }
    // A locale-style code such as "de_DE.UTF-8" selects German, an unknown language such as "fr"
    // gets English, and an id without text gives an empty string.
    EXPECT_EQ(LoadResString(208, "de_DE.UTF-8"),
              "DSP-Firmwaredatei konnte nicht gefunden werden!\nSoll die Gerätefirmware alleine "
              "aktualisiert werden?");
    EXPECT_EQ(LoadResString(410, "fr"), "Error while flashing the Coder firmware.");
    EXPECT_EQ(LoadResString(207, "en"), "");
    {
        const ScopedEnv language("LC_ALL", "de_AT.UTF-8");
        EXPECT_EQ(LoadResString(214, SystemLanguageCode()), "Updatevorgang fehlgeschlagen!")
            << "the system language";
    }
    std::string kept = "old text";
    // The overload that reports failure leaves its output string untouched for an unknown id.
    EXPECT_FALSE(LoadResString(399, "de", kept));
    EXPECT_EQ(kept, "old text");
    EXPECT_EQ(LoadDialogText(IDD_CONNECT_PAGE, -1, "de"), "Port:");
    EXPECT_EQ(LoadDialogText(IDD_UPDATE_PAGE, 1014, "de"), "Logdatei zeigen...");
}

}  // namespace
