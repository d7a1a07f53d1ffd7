/*
 * Drives a WizardSheet's idle and log-problem handling through a face that draws nothing and
 * records which message boxes it was asked to show and how often it ended the wizard. Each test
 * gets a queue dispatcher and a temporary folder set as the program directory, so the image files
 * written there are what idle discovery finds. Tests steer the sheet through the face's page and
 * ports fields.
 */
#include "app/flow/wizard_sheet.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/queue_dispatcher.h"
#include "resources/ui_strings.h"
#include "tests/support/temp_folder.h"

namespace {

// A face with nothing to draw on: it keeps what the sheet asked of it.
class BareFace : public WizardSheet {
public:
    explicit BareFace(OwnerThreadDispatcher& dispatcher)
        : WizardSheet(dispatcher, "en", "TarvikUpdater test") {}
    // Waits for any worker the sheet started before the face's members go away.
    ~BareFace() { JoinWorker(); }

    void DrawPages() override {}
    void DrawButtons() override {}

    using WizardSheet::OnLogProblem;
    using WizardSheet::RunIdle;

    WizardPageIndex page = kConnectPage;
    bool ports = true;
    int ends = 0;
    std::vector<int> boxes;

protected:
    WizardPageIndex ActivePage() const override { return page; }
    bool PortListHasEntries() const override { return ports; }
    void EndWizard() override { ++ends; }
    void ShowFirmwareNotFound(int stringId) override { boxes.push_back(stringId); }
    // Always confirms, so a missing DSP file lets the run go on.
    bool ConfirmWithoutDspFirmware(int stringId) override {
        boxes.push_back(stringId);
        return true;
    }
};

class WizardSheetIdle : public ::testing::Test {
protected:
    // Declared before face, so it is built before the face that holds it and destroyed after it.
    QueueDispatcher dispatcher;
    TempFolder folder{"tarvik-sheet"};
    BareFace face{dispatcher};

    // The temporary folder becomes the program directory, which is where idle discovery looks.
    void SetUp() override { face.SetProgramDirectory(folder.Path()); }
};

TEST_F(WizardSheetIdle, NoImageSaysSoOnceAndEndsTheWizard) {
    face.RunIdle();
    EXPECT_EQ(face.boxes, std::vector<int>{IDS_NO_FIRMWARE_FILE});
    EXPECT_EQ(face.ends, 1);
    // The wizard is ending: a later idle moment asks nothing again.
    face.RunIdle();
    EXPECT_EQ(face.boxes.size(), 1u);
}

TEST_F(WizardSheetIdle, FilesFoundOnceThenNextFollowsThePortList) {
    // A 64-byte image with a versioned name. No DSP file is written, which triggers the one
    // confirmation.
    folder.Write("TARVIK_V02_15.img", std::vector<uint8_t>(64, 0x5A));
    face.RunIdle();
    // No DSP file: the user is asked once and said yes.
    EXPECT_EQ(face.boxes, std::vector<int>{IDS_NO_DSP_FILE});
    EXPECT_EQ(face.ends, 0);
    EXPECT_TRUE(face.Flow().Buttons().nextEnabled);
    face.ports = false;
    face.RunIdle();
    EXPECT_FALSE(face.Flow().Buttons().nextEnabled);
    EXPECT_EQ(face.boxes.size(), 1u);
    // Only the first page runs the idle processing.
    face.page = kInfoPage;
    // On the Info page idle does nothing, so Next stays off even though ports are back.
    face.ports = true;
    face.RunIdle();
    EXPECT_FALSE(face.Flow().Buttons().nextEnabled);
}

TEST_F(WizardSheetIdle, AnUnwritableLogIsSaidOnThePageShown) {
    // The problem is reported on whichever page is active at the time.
    for (WizardPageIndex page : {kInfoPage, kUpdatePage}) {
        face.page = page;
        face.OnLogProblem(folder.Path() + "TarvikUpdaterLog.txt", 13);
        EXPECT_TRUE(face.Flow().Page(page)[IDC_LOG_PROBLEM].visible) << page;
    }
}

}  // namespace
