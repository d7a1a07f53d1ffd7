#pragma once

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "devsim/command_line.h"
#include "devsim/message_log.h"
#include "devsim/simulated_encoder.h"
#include "platform/com_port_map.h"
#include "platform/simulated_line.h"
#include "platform/simulated_time.h"
#include "tests/support/file_text.h"
#include "tests/support/port_map.h"
#include "tests/update/controller_test_support.h"
#include "uecp/string_manager.h"

// The device model with the options that tarvik-devsim takes on its command
// line, so that one list of options describes the same device on a
// pseudo-terminal and on a simulated line.
inline DeviceOptions DeviceOptionsFromArguments(const std::vector<std::string>& arguments) {
    CLI::App app;
    CommandLine commandLine;
    commandLine.Describe(app);
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    app.parse(reversed);
    commandLine.CheckDevice();
    return commandLine.device;
}

// A whole run on the simulated clock: the controller on COM7, whose port-map
// link leads to a plain file in the test's folder (so that the run's device
// lock is taken as for a real device) and has a simulated line attached, and
// the encoder model on the line's other end. The clock is the first member, so
// that it outlives every thread of the run.
class SimulatedDeviceRun {
public:
    static constexpr int kPort = 7;

    SimulatedDeviceRun() {
        StringManager::Instance().LoadFromResource();
        controller.SetProgramDirectory(folder.Path());
        controller.SetSerialPort(kPort);
        folder.Write("line", {});
        EXPECT_TRUE(ports.Map(kPort, folder.Path() + "/line"));
        devicePath = ComPortDevicePath(kPort);
        AttachSimulatedLine(devicePath, &line);
    }

    ~SimulatedDeviceRun() {
        controller.JoinWorker();
        controller.ReleaseDevice();
        if (device) {
            device->Stop();
        }
        AttachSimulatedLine(devicePath, nullptr);
    }

    void StartDevice(const std::vector<std::string>& arguments) {
        options = DeviceOptionsFromArguments(arguments);
        deviceLog.Open(folder.Path() + "/device.log");
        device = std::make_unique<SimulatedEncoder>(options, clock, line, deviceLog);
        device->Start();
    }

    void WriteFirmware(const std::vector<uint8_t>& image, const std::vector<uint8_t>* dsp) {
        folder.Write("AB_V02_15.img", image);
        if (dsp != nullptr) {
            folder.Write("AB_DSP.dsp", *dsp);
        }
        ASSERT_TRUE(controller.DiscoverFirmwareFiles());
    }

    // The whole flash once the device has stopped.
    std::vector<uint8_t> StopAndReadFlash() {
        device->Stop();
        FlashMemory copy = device->Flash();
        const std::string dump = folder.Path() + "/flash.bin";
        EXPECT_TRUE(copy.WriteDump(dump));
        return ReadBytes(dump);
    }

    std::vector<std::string> Log() const { return folder.Lines("TarvikUpdaterLog.txt"); }

    SimulatedTime clock;
    TempFolder folder;
    PortMap ports;
    SimulatedLine line{clock};
    DeviceOptions options;
    MessageLog deviceLog;
    std::unique_ptr<SimulatedEncoder> device;
    QueueDispatcher dispatcher;
    RecordingController controller{dispatcher};
    std::string devicePath;
};
