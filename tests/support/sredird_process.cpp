/*
 * Serves a device through socat, which listens on a free loopback port and starts one sredird per
 * connection. socat and those sredird processes share one process group whose id is socat's pid.
 * Serve retries ports the way ser2net's Start does. Signal sends a signal to the whole group,
 * waits for socat and falls back to SIGKILL; Halt and Kill differ only in the first signal they
 * send.
 */
#include "tests/support/sredird_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/file_text.h"
#include "tests/support/ser2net_process.h"

namespace {

constexpr const char* kSredird = "/usr/sbin/sredird";
constexpr const char* kSocat = "/usr/bin/socat";
// sredird's syslog level: errors only.
constexpr const char* kLogLevel = "3";
constexpr int kListenPortAttempts = 5;
constexpr int kListenTimeoutMs = 10000;
constexpr int kHaltTimeoutMs = 5000;

using Clock = std::chrono::steady_clock;

}  // namespace

SredirdProcess::~SredirdProcess() {
    Kill();
}

bool SredirdProcess::Available() const {
    return access(kSredird, X_OK) == 0 && access(kSocat, X_OK) == 0;
}

bool SredirdProcess::Serve(const std::string& device) {
    // Ends any earlier group first; when every attempt fails, error keeps the last attempt's
    // reason.
    Kill();
    if (!Available()) {
        error = std::string(kSredird) + " or " + kSocat + " is not installed";
        return false;
    }
    for (int attempt = 0; attempt < kListenPortAttempts; ++attempt) {
        const int candidate = FreeLoopbackPort();
        if (candidate != 0 && ServeOnPort(device, candidate)) {
            return true;
        }
        // Kills a group that ServeOnPort may have left running before the next port is tried.
        Kill();
    }
    return false;
}

bool SredirdProcess::ServeOnPort(const std::string& device, int tryPort) {
    // The lock file is the device's own for sredird; a private one keeps the
    // test off every other program's locks.
    const std::string lockFile = folder.Path() + "LCK..device";
    const std::string output = folder.Path() + "output.txt";
    // One left by a sredird that was killed would keep the next one off.
    ::unlink(lockFile.c_str());
    // reuseaddr lets socat bind a port in spite of connections to an earlier group that are still
    // winding down, and fork makes socat serve each connection in a new process that runs the EXEC
    // command.
    const std::string listen =
        "TCP-LISTEN:" + std::to_string(tryPort) + ",bind=127.0.0.1,reuseaddr,fork";
    // socat splits this command at spaces into sredird's arguments: log level, device and lock
    // file.
    const std::string serve =
        std::string("EXEC:") + kSredird + " " + kLogLevel + " " + device + " " + lockFile;
    const pid_t child = StartServerProgram({kSocat, listen, serve}, output, true);
    if (child < 0) {
        error = "fork failed";
        return false;
    }
    // With ownGroup, the child's pid is also its group's id, so -group addresses socat and every
    // sredird it starts.
    group = child;
    port = tryPort;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kListenTimeoutMs);
    while (Clock::now() < deadline) {
        int status = 0;
        // Only socat is our child, so only its exit can be seen here.
        if (waitpid(group, &status, WNOHANG) == group) {
            group = -1;
            error = "socat ended: " + ReadText(output);
            return false;
        }
        if (ProcessListensOn(group, port)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    error = "socat did not listen within the time-out: " + ReadText(output);
    return false;
}

void SredirdProcess::Signal(int signalNumber) {
    if (group <= 0) {
        return;
    }
    ::kill(-group, signalNumber);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kHaltTimeoutMs);
    int status = 0;
    // Only socat can be waited for; the sredird processes are not children of this process.
    while (waitpid(group, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            ::kill(-group, SIGKILL);
            waitpid(group, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The sredird of a connection is no child of ours: it ends with its group.
    ::kill(-group, SIGKILL);
    group = -1;
}

void SredirdProcess::Halt() {
    Signal(SIGTERM);
}

void SredirdProcess::Kill() {
    Signal(SIGKILL);
}
