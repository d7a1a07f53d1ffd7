#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "platform/com_port_map.h"
#include "platform/posix_com_port.h"
#include "platform/serial_line_settings.h"
#include "tests/support/port_map.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/scoped_env.h"

namespace {

// A frame written just before close reaches the other side, many times over and
// on several lines at once: a pseudo-terminal hands written bytes to its other side a moment later,
// and a close that flushed its output threw away whatever had not been handed over yet, now and
// then a whole frame. The busier the machine, the more often.
TEST(SerialPortClose, BytesWrittenJustBeforeCloseAreNeverDiscarded) {
    constexpr int kLines = 4;
    constexpr int kRounds = 250;
    const std::vector<uint8_t> out{0xFE, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0xFF};
    std::atomic<int> lost{0};
    std::atomic<int> failedOpens{0};
    std::vector<std::thread> lines;
    for (int line = 0; line < kLines; ++line) {
        lines.emplace_back([&] {
            PseudoTerminal pty;
            // Close waits out each frame's wire time: a fast line keeps the
            // rounds short.
            SerialLineSettings settings = DefaultSerialLineSettings();
            settings.SetBaudRate(115200);
            for (int round = 0; round < kRounds; ++round) {
                PosixComPort port;
                if (!pty.Ok() || !port.Open(pty.SlavePath(), settings).Ok()) {
                    ++failedOpens;
                    return;
                }
                port.Write(out.data(), static_cast<int>(out.size()));
                port.Close();
                if (pty.Read(out.size(), 1000) != out) {
                    ++lost;
                    return;
                }
            }
        });
    }
    for (std::thread& line : lines) {
        line.join();
    }
    EXPECT_EQ(failedOpens, 0);
    EXPECT_EQ(lost, 0) << "lines that lost a frame, of " << kLines;
}

// The settings the port had come back only once the last byte written would
// have left the line at the rate it was written at: on a real UART the bytes
// still in its FIFO would otherwise go out at the restored rate, garbled. A
// pseudo-terminal's queue reads empty at once, so only the wire time can hold
// the close back here.
TEST(SerialPortClose, SettingsComeBackOnlyAfterTheLastByteHasLeft) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.Ok());
    SerialLineSettings settings = DefaultSerialLineSettings();
    settings.SetBaudRate(2400);
    PosixComPort port;
    ASSERT_TRUE(port.Open(pty.SlavePath(), settings).Ok());
    const std::vector<uint8_t> out(24, 0x55);  // 100 ms at 2400 baud
    ASSERT_EQ(port.Write(out.data(), static_cast<int>(out.size())), 24);
    const auto start = std::chrono::steady_clock::now();
    port.Close();
    const auto closedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
    EXPECT_GE(closedMs, 95);
    EXPECT_LT(closedMs, 2000) << "bounded by the wire time and a margin";
    EXPECT_EQ(pty.Read(out.size(), 1000), out);
}

// A port whose other side has gone says so instead of reading as a silent line.
TEST(SerialPortLost, AHangUpIsReportedOnReadAndWrite) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.Ok());
    PosixComPort port;
    ASSERT_TRUE(port.Open(pty.SlavePath(), DefaultSerialLineSettings()).Ok());
    uint8_t byte = 0;
    EXPECT_EQ(port.Read(&byte, 1), 0) << "nothing has arrived yet";
    pty.CloseMaster();
    EXPECT_EQ(port.Read(&byte, 1), PosixComPort::kLineLost);
    EXPECT_EQ(port.Write(&byte, 1), PosixComPort::kLineLost);
    port.Close();
}

TEST(ComPortMapTest, FolderFollowsTheEnvironment) {
    ScopedEnv dosDevices("TARVIK_DOSDEVICES", "/srv/ports");
    ScopedEnv configHome("XDG_CONFIG_HOME", "/xdg");
    const ScopedEnv home("HOME", "/home/tech");
    EXPECT_EQ(ComPortMapFolder(), "/srv/ports");
    dosDevices.Set(nullptr);
    EXPECT_EQ(ComPortMapFolder(), "/xdg/Velmora/dosdevices");
    configHome.Set(nullptr);
    EXPECT_EQ(ComPortMapFolder(), "/home/tech/.config/Velmora/dosdevices");
}

TEST(ComPortMapTest, BuiltInTableCoversComOneToThirtyOne) {
    const struct {
        int port;
        const char* device;
    } table[] = {
        {0, ""},
        {1, "/dev/ttyS0"},
        {8, "/dev/ttyS7"},
        {9, "/dev/ttyUSB0"},
        {20, "/dev/ttyUSB11"},
        {21, "/dev/ttyACM0"},
        {31, "/dev/ttyACM10"},
        {32, ""},
    };
    for (const auto& row : table) {
        EXPECT_EQ(BuiltInComPortDevice(row.port), row.device) << row.port;
    }
}

TEST(ComPortMapTest, MapLinkAndOverrideComeBeforeTheTable) {
    PortMap map;
    EXPECT_EQ(ComPortDevicePath(3), "/dev/ttyS2");
    ASSERT_TRUE(map.Map(3, "/dev/null"));
    EXPECT_EQ(ComPortDevicePath(3), map.Path() + "/com3");
    OverrideComPortDevice(3, "/dev/pts/77");
    EXPECT_EQ(ComPortDevicePath(3), "/dev/pts/77");
    OverrideComPortDevice(3, "");
    EXPECT_EQ(ComPortDevicePath(3), map.Path() + "/com3");
}

}  // namespace
