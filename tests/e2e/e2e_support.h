#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/devsim_process.h"
#include "tests/support/port_map.h"
#include "tests/update/controller_test_support.h"
#include "uecp/string_manager.h"
#include "uecp/uecp_frame.h"
#include "uecp/uecp_request.h"

// The COM number that the tests give the simulated device.
constexpr int kDevicePort = 7;

// The log line of one frame as the controller must write it: the request's
// message framed with address 0 and the sequence counter, stuffed.
inline std::string FrameLine(const char* prefix, int sequenceCounter,
                             const std::vector<uint8_t>& message) {
    UECPRequest request{};
    std::copy(message.begin(), message.end(), request.message);
    request.length = static_cast<int>(message.size());
    request.address = 0;
    uint8_t wire[kMaxStuffedFrameLength];
    int length = 0;
    BuildFrame(request, static_cast<uint8_t>(sequenceCounter), wire, length);
    return prefix + FormatHexDump(wire, length);
}

inline std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> head,
                                  const std::vector<uint8_t>& tail = {}) {
    std::vector<uint8_t> bytes(head);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

inline std::vector<uint8_t> Text(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

inline bool IsFrameLine(const std::string& line) {
    return line.rfind("-> FE", 0) == 0 || line.rfind("<- FE", 0) == 0;
}

inline std::vector<std::string> WithoutFrameLines(const std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    for (const std::string& line : lines) {
        if (!IsFrameLine(line)) {
            kept.push_back(line);
        }
    }
    return kept;
}

inline int CountLinesStartingWith(const std::vector<std::string>& lines, const std::string& head) {
    int count = 0;
    for (const std::string& line : lines) {
        count += line.rfind(head, 0) == 0 ? 1 : 0;
    }
    return count;
}

// The simulated device on a pseudo-terminal that a private port map names
// COM7, the firmware files in a private program folder, and a controller.
class DeviceTest : public testing::Test {
protected:
    static void SetUpTestSuite() { StringManager::Instance().LoadFromResource(); }

    void SetUp() override {
        controller.SetProgramDirectory(folder.Path());
        controller.SetSerialPort(kDevicePort);
    }

    void TearDown() override {
        controller.JoinWorker();
        // The claim on the device goes before the device does: a freed
        // pseudo-terminal is soon another test's, and a claim still held on
        // its path would turn that test's run away as "in use".
        controller.ReleaseDevice();
        devsim.Stop();
    }

    void StartDevice(const std::vector<std::string>& options) {
        ASSERT_TRUE(devsim.Start(DevsimProcess::Line::Pty, options)) << devsim.Error();
        ASSERT_TRUE(ports.Map(kDevicePort, devsim.DevicePath()));
    }

    void WriteFirmware(const std::vector<uint8_t>& image, const std::vector<uint8_t>* dsp) {
        folder.Write("AB_V02_15.img", image);
        if (dsp != nullptr) {
            folder.Write("AB_DSP.dsp", *dsp);
        }
        ASSERT_TRUE(controller.DiscoverFirmwareFiles());
    }

    std::vector<std::string> Log() const { return folder.Lines("TarvikUpdaterLog.txt"); }

    TempFolder folder;
    PortMap ports;
    QueueDispatcher dispatcher;
    RecordingController controller{dispatcher};
    DevsimProcess devsim;
};
