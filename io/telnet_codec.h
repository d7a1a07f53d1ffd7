#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The Telnet stream (RFC 854, 855): data with every 0xFF byte doubled, and
// commands that start with IAC (0xFF). The serial device server's remote line
// (RFC 2217) travels as Telnet data in binary mode (RFC 856), with its own
// commands in subnegotiations of the COM-PORT-OPTION.
namespace telnet {

constexpr uint8_t kIac = 255;
constexpr uint8_t kDont = 254;
constexpr uint8_t kDo = 253;
constexpr uint8_t kWont = 252;
constexpr uint8_t kWill = 251;
constexpr uint8_t kSb = 250;
constexpr uint8_t kSe = 240;

constexpr uint8_t kOptionBinary = 0;
constexpr uint8_t kOptionSuppressGoAhead = 3;
constexpr uint8_t kOptionComPort = 44;

// Appends `length` data bytes to `out`, each 0xFF doubled.
void AppendData(std::vector<uint8_t>& out, const uint8_t* data, size_t length);

// IAC verb option.
void AppendOption(std::vector<uint8_t>& out, uint8_t verb, uint8_t option);

// IAC SB option payload IAC SE, the payload's 0xFF bytes doubled.
void AppendSubnegotiation(std::vector<uint8_t>& out, uint8_t option,
                          const std::vector<uint8_t>& payload);

// A command taken out of the stream.
struct Command {
    enum class Kind { kOption, kSubnegotiation };
    Kind kind = Kind::kOption;
    uint8_t verb = 0;  // kWill, kWont, kDo or kDont; kSb for a subnegotiation
    uint8_t option = 0;
    std::vector<uint8_t> payload;  // a subnegotiation's bytes after the option
};

// Splits the received stream into data and commands. A command or a doubled
// 0xFF may be cut anywhere between two calls; the decoder keeps its place.
class Decoder {
public:
    // Longest subnegotiation payload kept; the rest of a longer one is dropped.
    static constexpr size_t kMaxPayload = 64;

    // Rewrites bytes[0, length) to the data bytes among them and returns how
    // many there are; the commands completed by these bytes are appended to
    // `commands` in the order they came. Commands without a meaning here
    // (NOP, go-ahead, ...) are dropped.
    size_t Decode(uint8_t* bytes, size_t length, std::vector<Command>& commands);

private:
    enum class State { kData, kIac, kOption, kSbOption, kSbData, kSbIac };

    State state = State::kData;
    uint8_t verb = 0;
    Command pending;
};

}  // namespace telnet
