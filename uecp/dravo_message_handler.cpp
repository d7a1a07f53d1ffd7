/*
 * Builds requests for the device and checks its answers. Every request starts with FillHead's
 * five-byte head: element code, element length, two fixed bytes and the command, together with the
 * device address. The base handler's SendRequest carries it. Reads go through RequestAnswer, which
 * insists on an answer with a given element code and exact size; the caller then copies text or a
 * word from a fixed payload index. ReadDeviceInfo chains three reads and maps the type string to
 * family, type and code. The flashing commands expect no answer, and two requests run with the
 * acknowledgement wait turned off through AckWaitSuspended.
 */
#include "uecp/dravo_message_handler.h"

#include <array>
#include <cstring>
#include <memory>

#include "uecp/uecp_frame.h"

namespace {

// Serves as the element code of every request and as the expected answer element of the firmware
// reads.
constexpr uint8_t kManufacturerElement = 0x2D;
constexpr uint8_t kBiosAnswerElement = 0x7E;
// The device expects 3 here even where command data follow; only the record write
// states its real element length.
constexpr uint8_t kCommandElementLength = 0x03;
// 0x11 is 17: the two fixed bytes, the command byte and the 14 record bytes that follow the length
// byte.
constexpr uint8_t kRecordElementLength = 0x11;
// Message bytes 0 to 4 are the head, so any payload starts at byte 5.
constexpr int kHeadLength = 5;

// One version command serves both ReadFirmwareVersion and ReadBiosVersion; they differ in the
// answer element they expect and the address they use.
constexpr uint8_t kCmdVersion = 0x7E;
constexpr uint8_t kCmdTypeString = 0x7B;
constexpr uint8_t kCmdIdentification = 0x7F;
constexpr uint8_t kCmdReadWord = 0xB1;
constexpr uint8_t kCmdWriteRecord = 0xB2;
constexpr uint8_t kCmdStartUpdate = 0xEF;
constexpr uint8_t kCmdErase = 0x51;
constexpr uint8_t kCmdDataBlock = 0x50;
constexpr uint8_t kCmdFinish = 0x53;

constexpr int kRecordSize = 14;
// 5 head bytes, 2 segment bytes, 2 offset bytes and 1 count byte give 10, so data start at byte
// 10.
constexpr int kDataBlockHeadLength = 10;

// Firmware answers carry their payload from message byte 5, the boot loader's
// version answer from byte 2.
constexpr int kFirmwarePayloadIndex = 5;
constexpr int kBiosPayloadIndex = 2;

struct KnownType {
    const char* typeString;
    int deviceType;
    int typeCode;
};

// Each string is padded to 10 characters to match the 10 bytes ReadTypeString copies, and the
// comparison is exact; "K41 Basic" without its trailing space would count as unknown.
constexpr std::array<KnownType, 3> kKnownTypes{{
    {"K41 Basic ", 5, 12},
    {"K42 Basic ", 6, 13},
    {"K43 DSP   ", 7, 14},
}};
constexpr int kKnownFamily = 2;

// The length covers only the head; callers that add a payload raise it afterwards. The address
// goes into the request, not into the message bytes.
void FillHead(UECPRequest& request, uint8_t elementLength, uint8_t command, uint16_t address) {
    request.message[0] = kManufacturerElement;
    request.message[1] = elementLength;
    request.message[2] = 'R';
    request.message[3] = 'S';
    request.message[4] = command;
    request.length = kHeadLength;
    request.address = address;
}

// Callers must ensure first + count stays within the answer; RequestAnswer's exact size check
// provides this. For example, the firmware version answer is 10 bytes, and 5 characters from byte
// 5 end at byte 9.
void CopyText(const FrameData& answer, int first, int count, std::string& out) {
    out.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        out[static_cast<size_t>(i)] = static_cast<char>(answer.Data()[first + i]);
    }
}

// Turns the acknowledgement wait off for one request and puts the caller's setting
// back on every way out.
class AckWaitSuspended {
public:
    // The current setting is read before it is turned off, so the destructor restores whatever the
    // caller had, on return or exception alike.
    explicit AckWaitSuspended(UECPMessageHandler& suspended)
        : handler(suspended), saved(suspended.AwaitAck()) {
        handler.SetAwaitAck(false);
    }
    ~AckWaitSuspended() { handler.SetAwaitAck(saved); }
    AckWaitSuspended(const AckWaitSuspended&) = delete;
    AckWaitSuspended& operator=(const AckWaitSuspended&) = delete;

private:
    UECPMessageHandler& handler;
    bool saved;
};

}  // namespace

// A SendRequest error is passed through unchanged, a missing answer and a wrong size each get
// their own error, and answer is moved out only on success, so on failure it stays as it was.
UECP_IO_Error Dravo_UECPMessageHandler::RequestAnswer(uint8_t command, uint16_t address,
                                                      uint8_t answerElementCode, int answerLength,
                                                      std::unique_ptr<FrameData>& answer) {
    UECPRequest request{};
    FillHead(request, kCommandElementLength, command, address);
    request.expectAnswer = true;
    request.answerElementCode = answerElementCode;
    request.answerCommand = 0;
    const UECP_IO_Error result = SendRequest(request);
    if (result != IDS_ERR_OK) {
        return result;
    }
    if (!request.answer) {
        return IDS_ERR_NO_ANSWER;
    }
    if (request.answer->Size() != answerLength) {
        return IDS_ERR_UNEXPECTED_SIZE;
    }
    answer = std::move(request.answer);
    return IDS_ERR_OK;
}

// 10 = the 5 head bytes + 5 version characters.
UECP_IO_Error Dravo_UECPMessageHandler::ReadFirmwareVersion(std::string& version,
                                                            uint16_t address) {
    std::unique_ptr<FrameData> answer;
    const UECP_IO_Error result =
        RequestAnswer(kCmdVersion, address, kManufacturerElement, 10, answer);
    if (result == IDS_ERR_OK) {
        CopyText(*answer, kFirmwarePayloadIndex, 5, version);
    }
    return result;
}

// The scope ends noAck before CopyText, so the acknowledgement wait is already back in force when
// the answer is decoded. The answer is 7 bytes, and 4 characters are taken from byte 2.
UECP_IO_Error Dravo_UECPMessageHandler::ReadBiosVersion(std::string& version) {
    std::unique_ptr<FrameData> answer;
    UECP_IO_Error result;
    {
        AckWaitSuspended noAck(*this);
        result = RequestAnswer(kCmdVersion, 0, kBiosAnswerElement, 7, answer);
    }
    if (result == IDS_ERR_OK) {
        CopyText(*answer, kBiosPayloadIndex, 4, version);
    }
    return result;
}

// 15 = the 5 head bytes + 10 characters; ReadIdentification has the same layout.
UECP_IO_Error Dravo_UECPMessageHandler::ReadTypeString(std::string& typeString, uint16_t address) {
    std::unique_ptr<FrameData> answer;
    const UECP_IO_Error result =
        RequestAnswer(kCmdTypeString, address, kManufacturerElement, 15, answer);
    if (result == IDS_ERR_OK) {
        CopyText(*answer, kFirmwarePayloadIndex, 10, typeString);
    }
    return result;
}

UECP_IO_Error Dravo_UECPMessageHandler::ReadIdentification(std::string& identification,
                                                           uint16_t address) {
    std::unique_ptr<FrameData> answer;
    const UECP_IO_Error result =
        RequestAnswer(kCmdIdentification, address, kManufacturerElement, 15, answer);
    if (result == IDS_ERR_OK) {
        CopyText(*answer, kFirmwarePayloadIndex, 10, identification);
    }
    return result;
}

// The word is big-endian: payload bytes 0x12, 0x34 give 0x1234. 7 = the 5 head bytes + 2.
UECP_IO_Error Dravo_UECPMessageHandler::ReadWord(uint16_t& value, uint16_t address) {
    std::unique_ptr<FrameData> answer;
    const UECP_IO_Error result =
        RequestAnswer(kCmdReadWord, address, kManufacturerElement, 7, answer);
    if (result == IDS_ERR_OK) {
        const uint8_t* bytes = answer->Data();
        value = static_cast<uint16_t>((bytes[kFirmwarePayloadIndex] << 8) |
                                      bytes[kFirmwarePayloadIndex + 1]);
    }
    return result;
}

// Any record size other than 14 is refused before sending. A valid record fills message bytes 5 to
// 18, making the length 19.
UECP_IO_Error Dravo_UECPMessageHandler::WriteRecord(const ByteBuffer& record, uint16_t address) {
    if (record.Size() != kRecordSize) {
        return IDS_ERR_INVALID_PARAMETER;
    }
    UECPRequest request{};
    FillHead(request, kRecordElementLength, kCmdWriteRecord, address);
    std::memcpy(&request.message[kHeadLength], record.Data(), kRecordSize);
    request.length = kHeadLength + kRecordSize;
    request.expectAnswer = false;
    return SendRequest(request);
}

// Stops at the first failed read, so info may already hold the identification, for example, when
// the firmware version read fails. The type mapping is applied only after all three reads succeed.
UECP_IO_Error Dravo_UECPMessageHandler::ReadDeviceInfo(DeviceInfo& info, uint16_t address) {
    UECP_IO_Error result = ReadIdentification(info.identification, address);
    if (result != IDS_ERR_OK) {
        return result;
    }
    result = ReadFirmwareVersion(info.firmwareVersion, address);
    if (result != IDS_ERR_OK) {
        return result;
    }
    std::string typeString;
    result = ReadTypeString(typeString, address);
    if (result != IDS_ERR_OK) {
        return result;
    }
    ApplyTypeString(info, typeString);
    return IDS_ERR_OK;
}

// An unmatched string zeroes all three codes and replaces the name, so no values from an earlier
// device remain.
void Dravo_UECPMessageHandler::ApplyTypeString(DeviceInfo& info, const std::string& typeString) {
    for (const KnownType& known : kKnownTypes) {
        if (typeString == known.typeString) {
            info.family = kKnownFamily;
            info.deviceType = known.deviceType;
            info.typeCode = known.typeCode;
            info.typeName = typeString;
            return;
        }
    }
    info.family = 0;
    info.deviceType = 0;
    info.typeCode = 0;
    info.typeName = "Unknown Device";
}

// noAck lives until the function returns, so it covers SendRequest and restores the setting
// afterwards.
UECP_IO_Error Dravo_UECPMessageHandler::StartFirmwareUpdate() {
    UECPRequest request{};
    FillHead(request, kCommandElementLength, kCmdStartUpdate, 0);
    request.expectAnswer = false;
    AckWaitSuspended noAck(*this);
    return SendRequest(request);
}

// The part byte follows the head, making the length 6, while the element length stays 3.
UECP_IO_Error Dravo_UECPMessageHandler::EraseFlash(uint8_t part) {
    UECPRequest request{};
    FillHead(request, kCommandElementLength, kCmdErase, 0);
    request.message[kHeadLength] = part;
    request.length = kHeadLength + 1;
    request.expectAnswer = false;
    return SendRequest(request);
}

// Example: segment 0x1234 puts 0x12 in byte 5 and 0x34 in byte 6; a count of 200 gives a length of
// 210, which must not exceed kMaxMessageLength. A count of 0 with null data is accepted and sends
// only the 10-byte head.
UECP_IO_Error Dravo_UECPMessageHandler::WriteDataBlock(uint8_t count, const uint8_t* data,
                                                       uint16_t segment, uint16_t offset) {
    // A block that would not fit one message is refused before anything is sent,
    // rather than written past the message buffer.
    if (kDataBlockHeadLength + count > kMaxMessageLength || (count > 0 && data == nullptr)) {
        return IDS_ERR_INVALID_PARAMETER;
    }
    UECPRequest request{};
    FillHead(request, kCommandElementLength, kCmdDataBlock, 0);
    request.message[5] = static_cast<uint8_t>(segment >> 8);
    request.message[6] = static_cast<uint8_t>(segment & 0xFF);
    request.message[7] = static_cast<uint8_t>(offset >> 8);
    request.message[8] = static_cast<uint8_t>(offset & 0xFF);
    request.message[9] = count;
    if (count > 0) {
        std::memcpy(&request.message[kDataBlockHeadLength], data, count);
    }
    request.length = kDataBlockHeadLength + count;
    request.expectAnswer = false;
    return SendRequest(request);
}

// Sends the bare 5-byte head with no payload and expects no answer.
UECP_IO_Error Dravo_UECPMessageHandler::FinishFlashProgramming() {
    UECPRequest request{};
    FillHead(request, kCommandElementLength, kCmdFinish, 0);
    request.expectAnswer = false;
    return SendRequest(request);
}
