// What one run owns and how it ends early: the device is one run's from the
// start of its check to the end of its update, and a run asked to stop ends
// between two requests with the port closed and the device given up.
#include <chrono>
#include <string>
#include <vector>

#include "platform/device_lock.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/port_holder.h"
#include "update/update_result.h"

namespace {

// Another program could now open the port for itself and run an update.
bool DeviceFree(const std::string& slavePath) {
    DeviceLock lock;
    return lock.Acquire(slavePath).Ok() && PortFree(slavePath);
}

int Count(const std::vector<Received>& received, unsigned notification) {
    int count = 0;
    for (const Received& r : received) {
        count += r.notification == notification ? 1 : 0;
    }
    return count;
}

class RunOwnershipTest : public DeviceTest {
protected:
    // Drains the controller's notifications until `done` holds, looking at it
    // at least every 10 ms (it may watch the log, which no notification
    // announces).
    bool DrainUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!dispatcher.RunUntil(done, 10)) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
        }
        return true;
    }
    bool Finished(size_t before) const { return controller.finals > before; }
};

TEST_F(RunOwnershipTest, ASecondUpdaterIsToldThePortIsInUseAndSendsNothing) {
    StartDevice({"--start-in-bios"});
    WriteFirmware(PatternBytes(130, 3), nullptr);
    ASSERT_EQ(controller.Check(), CONNECT_BIOS);
    const size_t heard = devsim.ReceivedMessages().size();

    TempFolder otherFolder;
    QueueDispatcher otherDispatcher;
    RecordingController other(otherDispatcher);
    other.SetProgramDirectory(otherFolder.Path());
    other.SetSerialPort(kDevicePort);
    EXPECT_EQ(other.Check(), CONNECT_FAILED);
    EXPECT_EQ(other.PortOpenResult().status, SerialOpenStatus::kInUse);
    EXPECT_FALSE(other.LogFileWritten());
    EXPECT_FALSE(std::filesystem::exists(otherFolder.Path() + "TarvikUpdaterLog.txt"));
    EXPECT_EQ(devsim.ReceivedMessages().size(), heard) << "nothing reached the device";

    // The first run goes on undisturbed and gives the device up at its end.
    EXPECT_EQ(controller.Update(), UPDATE_OK);
    EXPECT_TRUE(DeviceFree(devsim.SlavePath()));
    EXPECT_EQ(other.Check(), CONNECT_FIRMWARE);
}

TEST_F(RunOwnershipTest, ACheckThatFindsNothingOrIsLeftGivesTheDeviceUp) {
    StartDevice({"--silent"});
    WriteFirmware(PatternBytes(64, 1), nullptr);
    ASSERT_EQ(controller.Check(), CONNECT_FAILED);
    EXPECT_TRUE(DeviceFree(devsim.SlavePath()));

    devsim.Stop();
    StartDevice({"--start-in-bios"});
    ASSERT_EQ(controller.Check(), CONNECT_BIOS);
    EXPECT_FALSE(DeviceFree(devsim.SlavePath())) << "held for the update that may follow";
    controller.ReleaseDevice();
    EXPECT_TRUE(DeviceFree(devsim.SlavePath()));
}

// The transfer stops between two blocks: no further block is sent, the port is
// closed and free, and the log ends with where the device was left.
TEST_F(RunOwnershipTest, AStopEndsTheTransferBetweenTwoBlocks) {
    StartDevice({"--start-in-bios", "--pace"});
    WriteFirmware(PatternBytes(200 * 64, 4), nullptr);
    ASSERT_EQ(controller.Check(), CONNECT_BIOS);
    controller.received.clear();

    const size_t before = controller.finals;
    controller.StartUpdate();
    ASSERT_TRUE(DrainUntil([&] { return Count(controller.received, WM_PROGRESS_STEP) >= 5; }));
    controller.RequestStop();
    ASSERT_TRUE(DrainUntil([&] { return Finished(before); }));
    controller.JoinWorker();

    EXPECT_EQ(controller.lastResult, UPDATE_INTERRUPTED);
    EXPECT_EQ(controller.StageReached(), DeviceStage::kFlashChanged);
    EXPECT_LT(Count(controller.received, WM_PROGRESS_STEP), 200);
    EXPECT_EQ(controller.received.end()[-2], (Received{WM_PART_STEP, 4, 0}));
    EXPECT_EQ(Log().back(),
              "Update interrupted: the Tarvik waits in its Bios, its flash erased or partly "
              "written. Running the update again finishes it.");
    EXPECT_EQ(CountLinesStartingWith(Log(), "Failed to flash"), 0);
    EXPECT_FALSE(controller.Handler().IsOpen());
    EXPECT_TRUE(DeviceFree(devsim.SlavePath()));
}

// A stop during the wait for the restart into the boot loader ends the run
// once that wait is over, before anything else is sent: the boot loader is up
// then, and a run started straight away finds it and finishes the update.
TEST_F(RunOwnershipTest, AStopDuringTheRestartIntoTheBiosEndsOnceItIsUp) {
    StartDevice({"--new-version", "V2.15", "--reboot-delay-ms", "1500"});
    const std::vector<uint8_t> image = PatternBytes(300, 6);
    WriteFirmware(image, nullptr);
    ASSERT_EQ(controller.Check(), CONNECT_FIRMWARE);

    const size_t before = controller.finals;
    controller.StartUpdate();
    ASSERT_TRUE(DrainUntil([&] {
        const std::vector<std::string> lines = Log();
        return std::find(lines.begin(), lines.end(), "Awaiting Reboot...") != lines.end();
    }));
    controller.RequestStop();
    ASSERT_TRUE(DrainUntil([&] { return Finished(before); }));
    controller.JoinWorker();
    EXPECT_EQ(controller.lastResult, UPDATE_INTERRUPTED);
    EXPECT_EQ(controller.StageReached(), DeviceStage::kInBios);
    const std::vector<std::string> lines = WithoutFrameLines(Log());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.end()[-2], "Awaiting Reboot...");
    EXPECT_EQ(lines.back(),
              "Update interrupted: the Tarvik waits in its Bios, its flash unchanged. Running the "
              "update again finishes it.");
    EXPECT_EQ(CountLinesStartingWith(lines, "Connecting Bios..."), 0);

    // A new controller, as a new run of the program would have.
    QueueDispatcher nextDispatcher;
    RecordingController next(nextDispatcher);
    next.SetProgramDirectory(folder.Path());
    next.SetSerialPort(kDevicePort);
    ASSERT_TRUE(next.DiscoverFirmwareFiles());
    ASSERT_EQ(next.Check(), CONNECT_BIOS);
    EXPECT_EQ(next.Update(), UPDATE_OK);
    const std::vector<uint8_t> flash = devsim.ReadFlashDump();
    ASSERT_GE(flash.size(), 0x80000 + image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin() + 0x80000));
}

TEST_F(RunOwnershipTest, AStopDuringTheCheckEndsItWithoutAnOutcome) {
    StartDevice({"--silent"});
    WriteFirmware(PatternBytes(64, 1), nullptr);
    const size_t before = controller.finals;
    controller.StartConnect();
    ASSERT_TRUE(
        DrainUntil([&] { return CountLinesStartingWith(Log(), "Trying baud rate 9600...") == 1; }));
    controller.RequestStop();
    ASSERT_TRUE(DrainUntil([&] { return Finished(before); }));
    controller.JoinWorker();
    EXPECT_EQ(controller.lastOutcome, CONNECT_INTERRUPTED);
    const std::vector<std::string> lines = WithoutFrameLines(Log());
    EXPECT_LT(CountLinesStartingWith(lines, "Trying baud rate "), 7);
    EXPECT_EQ(lines.back(), "Connection check interrupted.");
    EXPECT_TRUE(DeviceFree(devsim.SlavePath()));
}

}  // namespace
