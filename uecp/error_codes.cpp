/*
 * Turns result codes into their symbolic names, which serve as keys for texts in the
 * "UECP_IO_Errors" section of the string manager, and turns device acknowledgement codes into
 * result codes.
 */
#include "uecp/error_codes.h"

#include <iterator>

#include "uecp/string_manager.h"

namespace {

constexpr const char* kNames[] = {
    "IDS_ERR_OK",
    "IDS_ERR_OPEN_PARAMS_NOT_SET",
    "IDS_ERR_DEVICE_NOT_OPEN",
    "IDS_ERR_DEVICE_ALREADY_OPEN",
    "IDS_ERR_SEND_TIMEOUT",
    "IDS_ERR_SEND_BUFFER_FULL",
    "IDS_ERR_READ_TIMEOUT",
    "IDS_ERR_CONNECT",
    "IDS_ERR_CRC",
    "IDS_ERR_NO_ACK",
    "IDS_ERR_NO_ANSWER",
    "IDS_ERR_UNEXPECTED_SIZE",
    "IDS_ERR_INVALID_PARAMETER",
    "IDS_ERR_NOT_SUPPORTED",
    "IDS_ERR_NACK_UNDEFINED",
    "IDS_ERR_NACK_1",
    "IDS_ERR_NACK_2",
    "IDS_ERR_NACK_3",
    "IDS_ERR_NACK_4",
    "IDS_ERR_NACK_5",
    "IDS_ERR_NACK_6",
    "IDS_ERR_NACK_7",
    "IDS_ERR_NACK_8",
    "IDS_ERR_NACK_9",
    "IDS_ERR_NACK_10",
    "IDS_ERR_NACK_11",
    "IDS_ERR_NACK_12",
    "IDS_ERR_NACK_13",
};
// Ties the table's length to the enum, so a code added without a name fails to compile.
static_assert(std::size(kNames) == IDS_ERR_NACK_13 + 1);

constexpr const char* kUnknownName = "IDS_ERR_UNKNOWN";
constexpr const char* kErrorSection = "UECP_IO_Errors";

}  // namespace

const char* GetErrorName(int code) {
    // These two codes lie outside the table but still have names of their own.
    if (code == IDS_ERR_LINE_LOST) {
        return "IDS_ERR_LINE_LOST";
    }
    if (code == IDS_ERR_REPLIES_OUT_OF_STEP) {
        return "IDS_ERR_REPLIES_OUT_OF_STEP";
    }
    if (code < IDS_ERR_OK || code > IDS_ERR_NACK_13) {
        return kUnknownName;
    }
    return kNames[code];
}

UECP_IO_Error MapAckCode(uint8_t ackCode) {
    if (ackCode == 0) {
        return IDS_ERR_OK;
    }
    // The offset lines acknowledgement codes up with the named results, for example code 3 becomes
    // 14 + 3 = 17, IDS_ERR_NACK_3.
    if (ackCode <= 17) {
        return ackCode + IDS_ERR_NACK_UNDEFINED;
    }
    return IDS_ERR_NACK_UNDEFINED;
}

std::string GetErrorText(int code) {
    // The empty default is returned when the string manager has no text for the name.
    return StringManager::Instance().GetString(kErrorSection, GetErrorName(code), "");
}
