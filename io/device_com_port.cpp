#include "io/device_com_port.h"

#include "platform/com_port_map.h"

DeviceComPort::~DeviceComPort() {
    Close();
}

bool DeviceComPort::Open(uint8_t number, const SerialLineSettings* settings) {
    if (!ComPort::Open(number, settings)) {
        lastOpenResult = SerialOpenResult{SerialOpenStatus::kAlreadyOpen, 0, std::string()};
        return false;
    }
    lastOpenResult = device.Open(ComPortDevicePath(number), lineSettings);
    isOpen = lastOpenResult.Ok();
    return isOpen;
}

void DeviceComPort::Close() {
    device.Close();
    ComPort::Close();
}

int32_t DeviceComPort::Read(uint8_t* buffer, int32_t maximum) {
    return isOpen ? device.Read(buffer, maximum) : 0;
}

int32_t DeviceComPort::Write(const uint8_t* bytes, int32_t length) {
    return isOpen ? device.Write(bytes, length) : 0;
}
