#pragma once

#include <cstdint>
#include <vector>

// The commands of the Telnet COM-PORT-OPTION (RFC 2217), sent by the client in
// subnegotiations of option 44; the server answers each with the same command
// plus 100 and the value it has now set.
namespace com_port_option {

constexpr uint8_t kSignature = 0;
constexpr uint8_t kSetBaudRate = 1;
constexpr uint8_t kSetDataSize = 2;
constexpr uint8_t kSetParity = 3;
constexpr uint8_t kSetStopSize = 4;
constexpr uint8_t kSetControl = 5;
constexpr uint8_t kNotifyLineState = 6;
constexpr uint8_t kNotifyModemState = 7;
constexpr uint8_t kPurgeData = 12;
constexpr uint8_t kServerAnswerOffset = 100;

constexpr uint8_t kParityNone = 1;
constexpr uint8_t kStopSizeOne = 1;
constexpr uint8_t kControlNoFlowControl = 1;
constexpr uint8_t kPurgeServerReceiveBuffer = 1;

// The payload of a command that carries one byte.
inline std::vector<uint8_t> Command(uint8_t command, uint8_t value) {
    return {command, value};
}

// SET-BAUDRATE: the rate as four bytes, most significant first.
inline std::vector<uint8_t> SetBaudRate(uint32_t rate) {
    return {kSetBaudRate, static_cast<uint8_t>(rate >> 24), static_cast<uint8_t>(rate >> 16),
            static_cast<uint8_t>(rate >> 8), static_cast<uint8_t>(rate)};
}

// The rate in a server's answer to SET-BAUDRATE (the payload after the
// command): its first four bytes. Servers on 64-bit hosts commonly send the
// rate as eight, the four after it zero.
inline uint32_t BaudRateOf(const std::vector<uint8_t>& value) {
    if (value.size() < 4) {
        return 0;
    }
    return (uint32_t{value[0]} << 24) | (uint32_t{value[1]} << 16) | (uint32_t{value[2]} << 8) |
           uint32_t{value[3]};
}

}  // namespace com_port_option
