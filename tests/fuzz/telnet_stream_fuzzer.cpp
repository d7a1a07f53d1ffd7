// The bytes a device server sends on a remote line (RFC 2217), in pieces of
// any size, through the Telnet decoder, and the server's answers and
// notifications among them through the COM-PORT-OPTION readers.
//
// Input: byte 0 modulo 8 is the number n of chunk sizes that follow; each of
// those bytes + 1 is the size of one piece (the plan repeats; n = 0 feeds one
// byte at a time). The rest is the stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "io/com_port_option.h"
#include "io/telnet_codec.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Decoded {
    Bytes data;
    std::vector<telnet::Command> commands;
};

Decoded DecodeInPieces(const uint8_t* stream, std::size_t length, const uint8_t* sizes,
                       std::size_t sizeCount) {
    telnet::Decoder decoder;
    Decoded out;
    std::size_t at = 0;
    for (std::size_t piece = 0; at < length; ++piece) {
        const std::size_t want =
            sizeCount == 0 ? 1 : static_cast<std::size_t>(sizes[piece % sizeCount]) + 1;
        const std::size_t size = std::min(want, length - at);
        Bytes chunk(stream + at, stream + at + size);
        const std::size_t before = out.commands.size();
        const std::size_t kept = decoder.Decode(chunk.data(), chunk.size(), out.commands);
        FUZZ_CHECK(kept <= size);
        // A command takes at least three bytes (IAC, verb, option).
        FUZZ_CHECK(out.commands.size() - before <= (size + 2) / 3 + 1);
        out.data.insert(out.data.end(), chunk.begin(), chunk.begin() + static_cast<long>(kept));
        at += size;
    }
    return out;
}

bool SameCommands(const std::vector<telnet::Command>& a, const std::vector<telnet::Command>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].kind != b[i].kind || a[i].verb != b[i].verb || a[i].option != b[i].option ||
            a[i].payload != b[i].payload) {
            return false;
        }
    }
    return true;
}

// What the remote line takes from an answer or a notification.
void ReadAnswer(const telnet::Command& command) {
    FUZZ_CHECK(command.payload.size() <= telnet::Decoder::kMaxPayload);
    if (command.kind == telnet::Command::Kind::kOption) {
        FUZZ_CHECK(command.verb == telnet::kWill || command.verb == telnet::kWont ||
                   command.verb == telnet::kDo || command.verb == telnet::kDont);
        FUZZ_CHECK(command.payload.empty());
        return;
    }
    FUZZ_CHECK(command.verb == telnet::kSb);
    if (command.option != telnet::kOptionComPort || command.payload.empty()) {
        return;
    }
    const Bytes value(command.payload.begin() + 1, command.payload.end());
    const uint32_t rate = com_port_option::BaudRateOf(value);
    if (value.size() < 4) {
        FUZZ_CHECK(rate == 0);
    } else {
        // The first four bytes, whatever follows them.
        FUZZ_CHECK(com_port_option::BaudRateOf(Bytes(value.begin(), value.begin() + 4)) == rate);
        FUZZ_CHECK(com_port_option::SetBaudRate(rate) ==
                   (Bytes{com_port_option::kSetBaudRate, value[0], value[1], value[2], value[3]}));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t sizeCount = std::min<std::size_t>(data[0] % 8, size - 1);
    const uint8_t* sizes = data + 1;
    const uint8_t* stream = data + 1 + sizeCount;
    const std::size_t length = size - 1 - sizeCount;

    // However the stream is cut, the same data and the same commands come out.
    Decoded whole;
    {
        Bytes copy(stream, stream + length);
        telnet::Decoder decoder;
        const std::size_t kept = decoder.Decode(copy.data(), copy.size(), whole.commands);
        FUZZ_CHECK(kept <= length);
        whole.data.assign(copy.begin(), copy.begin() + static_cast<long>(kept));
    }
    const Decoded pieces = DecodeInPieces(stream, length, sizes, sizeCount);
    const Decoded bytewise = DecodeInPieces(stream, length, nullptr, 0);
    FUZZ_CHECK(pieces.data == whole.data && bytewise.data == whole.data);
    FUZZ_CHECK(SameCommands(pieces.commands, whole.commands));
    FUZZ_CHECK(SameCommands(bytewise.commands, whole.commands));
    for (const telnet::Command& command : pieces.commands) {
        ReadAnswer(command);
    }

    // The data decoded, sent on as Telnet data, comes back as itself alone.
    Bytes wire;
    telnet::AppendData(wire, pieces.data.data(), pieces.data.size());
    std::vector<telnet::Command> none;
    telnet::Decoder again;
    const std::size_t kept = again.Decode(wire.data(), wire.size(), none);
    FUZZ_CHECK(none.empty());
    FUZZ_CHECK(Bytes(wire.begin(), wire.begin() + static_cast<long>(kept)) == pieces.data);
    return 0;
}
