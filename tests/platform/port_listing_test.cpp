#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/com_port_map.h"
#include "platform/device_lock.h"
#include "platform/serial_port_probe.h"
#include "tests/support/port_holder.h"
#include "tests/support/port_map.h"
#include "tests/support/pseudo_terminal.h"

namespace {

// Watches device nodes for being opened: the kernel queues IN_OPEN during the
// open call itself, so whatever opened a node has left its event by the time
// the call that did it returns.
class OpenWatch {
public:
    OpenWatch() : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~OpenWatch() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    bool Watch(const std::string& path) {
        const int wd = inotify_add_watch(fd, path.c_str(), IN_OPEN);
        if (wd < 0) {
            return false;
        }
        paths[wd] = path;
        return true;
    }

    // The watched paths opened since the last call.
    std::vector<std::string> Opened() {
        std::vector<std::string> opened;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t length = ::read(fd, buffer, sizeof buffer);
            if (length <= 0) {
                return opened;
            }
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & IN_OPEN) != 0) {
                    opened.push_back(paths[event->wd]);
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    bool Ok() const { return fd >= 0; }

private:
    int fd;
    std::map<int, std::string> paths;
};

class PortListingTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(first.Ok() && second.Ok());
        ASSERT_TRUE(map.Map(5, first.SlavePath()));
        // A number of the built-in table, taken over by the port map.
        ASSERT_TRUE(map.Map(12, second.SlavePath()));
    }

    SerialPortInfo Listed(int number) {
        for (const SerialPortInfo& port : ProbeSerialPorts()) {
            if (port.portNumber == number) {
                return port;
            }
        }
        return {};
    }

    PseudoTerminal first;
    PseudoTerminal second;
    PortMap map;
};

TEST_F(PortListingTest, ListingOpensNoPort) {
    OpenWatch watch;
    ASSERT_TRUE(watch.Ok());
    ASSERT_TRUE(watch.Watch(first.SlavePath()));
    ASSERT_TRUE(watch.Watch(second.SlavePath()));
    // The machine's own serial devices too, whichever of them exist.
    for (int number = 1; number <= kMaxListedComPort; ++number) {
        const std::string device = BuiltInComPortDevice(number);
        if (access(device.c_str(), F_OK) == 0) {
            ASSERT_TRUE(watch.Watch(device)) << device;
        }
    }
    // The watch sees an open when there is one.
    const int fd = ::open(first.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_EQ(watch.Opened(), std::vector<std::string>{first.SlavePath()});

    const std::vector<SerialPortInfo> ports = ProbeSerialPorts();
    for (int number = 1; number <= kMaxListedComPort; ++number) {
        ProbeSerialPort(number, nullptr);
    }
    EXPECT_EQ(watch.Opened(), std::vector<std::string>{});

    std::vector<int> numbers;
    for (const SerialPortInfo& port : ports) {
        numbers.push_back(port.portNumber);
        if (port.portNumber == 5 || port.portNumber == 12) {
            EXPECT_EQ(port.access.status, SerialOpenStatus::kOk);
        }
    }
    EXPECT_NE(std::find(numbers.begin(), numbers.end(), 5), numbers.end());
    EXPECT_NE(std::find(numbers.begin(), numbers.end(), 12), numbers.end());
}

// Without opening a port the list still learns that it is in use from the
// locks the system keeps: one on the device node (a program holding the port)
// or the lock of another updater's run on the device.
TEST_F(PortListingTest, InUseIsLearntFromLocksWithoutOpening) {
    EXPECT_EQ(Listed(5).access.status, SerialOpenStatus::kOk);
    {
        const PortHolder held(first.SlavePath());
        ASSERT_TRUE(held.Holds()) << held.Error();
        EXPECT_EQ(Listed(5).access.status, SerialOpenStatus::kInUse);
        EXPECT_EQ(Listed(12).access.status, SerialOpenStatus::kOk);
    }
    EXPECT_EQ(Listed(5).access.status, SerialOpenStatus::kOk);
    {
        DeviceLock run;
        // The run names the device by another path; the lock is the device's.
        ASSERT_TRUE(run.Acquire(map.Path() + "/com12").Ok());
        EXPECT_EQ(Listed(12).access.status, SerialOpenStatus::kInUse);
        EXPECT_EQ(Listed(5).access.status, SerialOpenStatus::kOk);
    }
    EXPECT_EQ(Listed(12).access.status, SerialOpenStatus::kOk);
}

// Character devices that are no serial port: the kernel's device table says
// so without anything being opened.
TEST_F(PortListingTest, DevicesThatAreNoSerialPortAreNotListed) {
    for (const char* device : {"/dev/null", "/dev/tty", "/dev/ptmx", "/dev/tty0"}) {
        if (access(device, F_OK) != 0) {
            continue;
        }
        ASSERT_TRUE(map.Map(6, device));
        EXPECT_FALSE(ProbeSerialPort(6, nullptr)) << device;
    }
}

}  // namespace
