/*
 * Tests a per-device lock that is shared across processes. SetUp makes an empty device file in a
 * temporary folder and a com5 symlink to it, so one device can be reached by two paths.
 * FreeForAnotherProcess forks a child that tries the lock, which checks the lock across processes
 * and not within one object. TearDown deletes the lock file the device leaves in the lock folder.
 * The last two tests check the lock file's name and how the lock folder is chosen, without a
 * fixture.
 */
#include "platform/device_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// The lock is taken on the real files of the lock folder, keyed by a device of
// this test's own, so that nothing else ever holds it.
class DeviceLockTest : public testing::Test {
protected:
    void SetUp() override {
        device = folder + "device";
        std::ofstream(device) << "";
        // The symlink lets the tests name the same device by a second path.
        fs::create_symlink(device, folder + "com5");
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload keeps a lock file that is already gone from throwing.
        fs::remove(DeviceLockFolder() + "/" + DeviceLockFileName(device), ignored);
    }

    // Whether a process of its own could take the lock now.
    bool FreeForAnotherProcess(const std::string& path) {
        // The child gets its own DeviceLock; an exit status of 0 means it took the lock.
        const pid_t child = fork();
        if (child == 0) {
            DeviceLock lock;
            // _exit skips atexit handlers and stdio flushing, so the forked copy of the test
            // process runs none of the parent's cleanup.
            _exit(lock.Acquire(path).Ok() ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        // A child killed by a signal counts as not free, just like an exit status of 1.
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // Members are initialised in declaration order, so work must come before folder, which reads
    // its Path().
    TempFolder work{"tarvik-lock"};
    const std::string folder = work.Path();
    std::string device;
};

TEST_F(DeviceLockTest, OneHolderPerDeviceWhateverPathLeadsToIt) {
    DeviceLock first;
    ASSERT_TRUE(first.Acquire(device).Ok());
    EXPECT_TRUE(first.Held());
    // Asking again through the symlink leaves the holder holding the lock, because the lock is
    // keyed by the device rather than the path.
    EXPECT_TRUE(first.Acquire(folder + "com5").Ok()) << "the holder keeps it";

    DeviceLock second;
    const SerialOpenResult refused = second.Acquire(folder + "com5");
    EXPECT_EQ(refused.status, SerialOpenStatus::kInUse);
    // The refusal names the path exactly as it was given, not the resolved device.
    EXPECT_EQ(refused.devicePath, folder + "com5");
    EXPECT_FALSE(second.Held());
    EXPECT_FALSE(FreeForAnotherProcess(device));

    first.Release();
    EXPECT_FALSE(first.Held());
    EXPECT_TRUE(FreeForAnotherProcess(device));
    EXPECT_TRUE(second.Acquire(device).Ok());
}

TEST_F(DeviceLockTest, TheSystemDropsTheLockOfAProcessThatEnds) {
    int ready[2];
    // The pipe makes the parent wait until the child reports its Acquire; without it, the parent's
    // own Acquire could run first.
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        DeviceLock lock;
        const char taken = lock.Acquire(device).Ok() ? 1 : 0;
        [[maybe_unused]] const ssize_t n = write(ready[1], &taken, 1);
        // pause keeps the child holding the lock until SIGKILL. No destructor runs then, so only
        // the system can free the lock.
        pause();
        _exit(0);
    }
    char taken = 0;
    ASSERT_EQ(read(ready[0], &taken, 1), 1);
    ASSERT_EQ(taken, 1);
    DeviceLock lock;
    EXPECT_EQ(lock.Acquire(device).status, SerialOpenStatus::kInUse);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(lock.Acquire(device).Ok());
    close(ready[0]);
    close(ready[1]);
}

TEST_F(DeviceLockTest, ADeviceThatIsNotThereIsNotLocked) {
    const std::string missing = folder + "missing";
    DeviceLock lock;
    const SerialOpenResult result = lock.Acquire(missing);
    EXPECT_EQ(result.status, SerialOpenStatus::kNoSuchDevice);
    EXPECT_FALSE(lock.Held());
    EXPECT_FALSE(fs::exists(DeviceLockFolder() + "/" + DeviceLockFileName(missing)));
    // An empty name must not leave a lock file behind either.
    EXPECT_FALSE(fs::exists(DeviceLockFolder() + "/" + DeviceLockFileName("")));
}

TEST_F(DeviceLockTest, TakingAnotherDeviceGivesUpTheFirst) {
    const std::string other = folder + "other";
    std::ofstream(other) << "";
    DeviceLock lock;
    ASSERT_TRUE(lock.Acquire(device).Ok());
    // This second Acquire moves the lock to the other device.
    ASSERT_TRUE(lock.Acquire(other).Ok());
    EXPECT_TRUE(FreeForAnotherProcess(device));
    EXPECT_FALSE(FreeForAnotherProcess(other));
    lock.Release();
    std::error_code ignored;
    // TearDown removes only the first device's lock file, so the other device's lock file is
    // removed here.
    fs::remove(DeviceLockFolder() + "/" + DeviceLockFileName(other), ignored);
}

// The lock folder may be shared by all users: whatever another user put under
// the lock file's name other than a plain file is not opened, and nothing
// waits on it.
TEST_F(DeviceLockTest, SomethingPlantedUnderTheLockFilesNameIsNotUsed) {
    const std::string lockFile = DeviceLockFolder() + "/" + DeviceLockFileName(device);
    // A FIFO, a symlink and a directory are planted in turn, and the same lock object is tried
    // against each one.
    ASSERT_EQ(mkfifo(lockFile.c_str(), 0666), 0);
    DeviceLock lock;
    EXPECT_EQ(lock.Acquire(device).status, SerialOpenStatus::kLockFailed);
    EXPECT_EQ(lock.LockName(), lockFile) << "a refusal names the lock file";
    fs::remove(lockFile);
    fs::create_symlink(folder + "elsewhere", lockFile);
    EXPECT_EQ(lock.Acquire(device).status, SerialOpenStatus::kLockFailed);
    // Following the link and creating its target would have made this file.
    EXPECT_FALSE(fs::exists(folder + "elsewhere")) << "the link was not followed";
    EXPECT_FALSE(lock.Held());
    fs::remove(lockFile);
    fs::create_directory(lockFile);
    EXPECT_EQ(lock.Acquire(device).status, SerialOpenStatus::kLockFailed);
    EXPECT_FALSE(lock.Held());
    fs::remove(lockFile);
}

TEST(DeviceLockNames, EveryDeviceGetsANameOfItsOwn) {
    EXPECT_EQ(DeviceLockFileName("/dev/ttyUSB0"), "TarvikUpdater-dev-ttyUSB0.lock");
    EXPECT_EQ(DeviceLockFileName("/dev/pts/3"), "TarvikUpdater-dev-pts-3.lock");
    EXPECT_NE(DeviceLockFileName("/dev/a-b"), DeviceLockFileName("/dev/a/b"));
    // The '-' used for '/' is itself escaped as %2D, and a space becomes %20, so the two paths
    // above cannot collide.
    EXPECT_EQ(DeviceLockFileName("/dev/a-b"), "TarvikUpdater-dev-a%2Db.lock");
    EXPECT_EQ(DeviceLockFileName("/x y"), "TarvikUpdater-x%20y.lock");
}

// The folder depends on the folders alone, never on who asks: one that only
// its owner may write to would give that user's runs a place of their own.
TEST(DeviceLockNames, TheFolderIsTheFirstThatEveryUserCanTakeFilesIn) {
    const TempFolder work{"tarvik-lock-folders"};
    const std::string file = work.Path() + "file";
    std::ofstream(file) << "";
    const std::string own = work.Path() + "own";
    const std::string openNotSticky = work.Path() + "open";
    const std::string shared = work.Path() + "shared";
    for (const std::string& made : {own, openNotSticky, shared}) {
        fs::create_directory(made);
    }
    chmod(own.c_str(), 0755);
    chmod(openNotSticky.c_str(), 0777);
    // Mode 0755 lets only the owner write, 0777 lets everyone write without the sticky bit, and
    // 01777 adds the sticky bit.
    chmod(shared.c_str(), 01777);
    EXPECT_EQ(FirstSharedFolder({"", "relative", "/nonexistent/folder", file, own, openNotSticky,
                                 shared, "/tmp"}),
              shared);
    // "" when no candidate qualifies.
    EXPECT_EQ(FirstSharedFolder({own, "/"}), "");
    const std::string folder = DeviceLockFolder();
    EXPECT_TRUE(folder == "/run/lock" || folder == "/tmp") << folder;
}

}  // namespace
