#pragma once

#include <cstdint>
#include <string>

#include "io/io_error.h"

// The symbolic name of a result code, the key of its texts; IDS_ERR_UNKNOWN for
// every code outside 0 to 27 (28 to 31 are real results without a name).
const char* GetErrorName(int code);

// A device's acknowledgement code as a result: 0 stays 0, 1 to 17 become 15 to
// 31, anything above is IDS_ERR_NACK_UNDEFINED.
UECP_IO_Error MapAckCode(uint8_t ackCode);

// The text of a result code in the current language of the string manager.
std::string GetErrorText(int code);
