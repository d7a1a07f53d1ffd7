/*
 * Backs each port with either a simulated line or a system serial device, and records why each
 * Open ended as it did. Open maps COMn to a path and prefers a simulated line attached there.
 * Otherwise it opens the system device with the settings the base Open just stored.
 */
#include "io/device_com_port.h"

#include "platform/com_port_map.h"

DeviceComPort::~DeviceComPort() {
    Close();
}

bool DeviceComPort::Open(uint8_t number, const SerialLineSettings* settings) {
    // The base call refuses a port that is already open and copies any given settings into
    // lineSettings, which both branches below use.
    if (!ComPort::Open(number, settings)) {
        lastOpenResult = SerialOpenResult{SerialOpenStatus::kAlreadyOpen, 0, std::string()};
        return false;
    }
    const std::string path = ComPortDevicePath(number);
    if (SimulatedLine* line = SimulatedLineAt(path)) {
        return OpenSimulated(*line, path);
    }
    lastOpenResult = device.Open(path, lineSettings);
    isOpen = lastOpenResult.Ok();
    return isOpen;
}

// As a terminal is opened: what waited on the line before is dropped. A
// pulled line's device is gone.
bool DeviceComPort::OpenSimulated(SimulatedLine& line, const std::string& path) {
    if (line.Pulled()) {
        lastOpenResult = SerialOpenResult{SerialOpenStatus::kNoSuchDevice, 0, path};
        return false;
    }
    simulated = &line.PortEnd();
    simulated->DiscardInput();
    simulated->SetRate(lineSettings.BaudRate());
    lastOpenResult = SerialOpenResult{SerialOpenStatus::kOk, 0, path};
    isOpen = true;
    return true;
}

void DeviceComPort::Close() {
    if (simulated != nullptr) {
        // Rate 0 is left on the simulated end once the port lets go of it.
        simulated->SetRate(0);
        simulated = nullptr;
    }
    device.Close();
    ComPort::Close();
}

int32_t DeviceComPort::Read(uint8_t* buffer, int32_t maximum) {
    if (!isOpen) {
        return 0;
    }
    // A closed port reads and writes 0 bytes, which the ComPort contract reads as nothing able to
    // move now.
    return simulated != nullptr ? simulated->Read(buffer, maximum) : device.Read(buffer, maximum);
}

int32_t DeviceComPort::Write(const uint8_t* bytes, int32_t length) {
    if (!isOpen) {
        return 0;
    }
    return simulated != nullptr ? simulated->Write(bytes, length) : device.Write(bytes, length);
}
