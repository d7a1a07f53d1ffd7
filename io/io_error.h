#pragma once

// Result of every protocol and transport operation: 0 is success, 1 to 13 are
// local failures, 14 to 31 carry the device's non-zero acknowledgement codes, 32
// says that the line itself went away.
using UECP_IO_Error = int;

enum : int {
    IDS_ERR_OK = 0,
    IDS_ERR_OPEN_PARAMS_NOT_SET = 1,
    IDS_ERR_DEVICE_NOT_OPEN,
    IDS_ERR_DEVICE_ALREADY_OPEN,
    IDS_ERR_SEND_TIMEOUT,
    IDS_ERR_SEND_BUFFER_FULL,
    IDS_ERR_READ_TIMEOUT,
    IDS_ERR_CONNECT,
    IDS_ERR_CRC,
    IDS_ERR_NO_ACK,
    IDS_ERR_NO_ANSWER,
    IDS_ERR_UNEXPECTED_SIZE,
    IDS_ERR_INVALID_PARAMETER,
    IDS_ERR_NOT_SUPPORTED,
    IDS_ERR_NACK_UNDEFINED,
    IDS_ERR_NACK_1,
    IDS_ERR_NACK_2,
    IDS_ERR_NACK_3,
    IDS_ERR_NACK_4,
    IDS_ERR_NACK_5,
    IDS_ERR_NACK_6,
    IDS_ERR_NACK_7,
    IDS_ERR_NACK_8,
    IDS_ERR_NACK_9,
    IDS_ERR_NACK_10,
    IDS_ERR_NACK_11,
    IDS_ERR_NACK_12,
    IDS_ERR_NACK_13,
    // Reading or writing the line failed, or it hung up: the port is gone (a USB
    // adapter pulled out). Beside the device's codes 28 to 31, not after 27.
    IDS_ERR_LINE_LOST = 32,
    // A reply came that no request was waiting for: replies and requests had
    // been out of step, and what was sent since could not be confirmed.
    IDS_ERR_REPLIES_OUT_OF_STEP = 33,
};

static_assert(IDS_ERR_NOT_SUPPORTED == 13 && IDS_ERR_NACK_13 == 27);
