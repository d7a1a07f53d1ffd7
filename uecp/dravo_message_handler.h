#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "uecp/message_handler.h"

// What ReadDeviceInfo learns about the device at one address.
struct DeviceInfo {
    int family = 0;
    int deviceType = 0;
    int typeCode = 0;
    std::string typeName;
    std::string identification;
    std::string firmwareVersion;
};

// The message handler of the encoder family: one operation per device command, each
// carried in the manufacturer-specific element 0x2D with the signature "RS".
class Dravo_UECPMessageHandler : public UECPMessageHandler {
public:
    ~Dravo_UECPMessageHandler() override { Close(); }

    UECP_IO_Error ReadIdentification(std::string& identification, uint16_t address) override;
    UECP_IO_Error ReadDeviceInfo(DeviceInfo& info, uint16_t address) override;
    UECP_IO_Error ReadWord(uint16_t& value, uint16_t address) override;
    UECP_IO_Error WriteRecord(const ByteBuffer& record, uint16_t address) override;

    UECP_IO_Error ReadFirmwareVersion(std::string& version, uint16_t address);
    UECP_IO_Error ReadBiosVersion(std::string& version);
    UECP_IO_Error ReadTypeString(std::string& typeString, uint16_t address);
    UECP_IO_Error StartFirmwareUpdate();
    UECP_IO_Error EraseFlash(uint8_t part);
    UECP_IO_Error WriteDataBlock(uint8_t count, const uint8_t* data, uint16_t segment,
                                 uint16_t offset);
    UECP_IO_Error FinishFlashProgramming();

    // The type table: fills family, deviceType, typeCode and typeName from the
    // device's 10-character type string.
    static void ApplyTypeString(DeviceInfo& info, const std::string& typeString);

private:
    // Sends a request that expects an element answer of exactly answerLength bytes
    // and hands back the answer; the answer is dropped on any failure.
    UECP_IO_Error RequestAnswer(uint8_t command, uint16_t address, uint8_t answerElementCode,
                                int answerLength, std::unique_ptr<FrameData>& answer);
};
