// The Telnet stream of a remote serial line, and the addresses of remote lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>
#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include "io/telnet_codec.h"
#include "platform/device_lock.h"
#include "platform/remote_line_address.h"

namespace {

int ProcessId() {
#if defined(_WIN32)
    return static_cast<int>(_getpid());
#else
    return static_cast<int>(getpid());
#endif
}

using Bytes = std::vector<uint8_t>;

TEST(TelnetEncode, DataDoublesEveryFFAndCommandsAreWhole) {
    Bytes out;
    const Bytes frame = {0xFE, 0x01, 0xFF, 0x02, 0xFF};
    telnet::AppendData(out, frame.data(), frame.size());
    EXPECT_EQ(out, (Bytes{0xFE, 0x01, 0xFF, 0xFF, 0x02, 0xFF, 0xFF}));

    out.clear();
    telnet::AppendSubnegotiation(out, telnet::kOptionComPort, {1, 0x00, 0x01, 0xC2, 0xFF});
    EXPECT_EQ(out, (Bytes{0xFF, 0xFA, 44, 1, 0x00, 0x01, 0xC2, 0xFF, 0xFF, 0xFF, 0xF0}));
}

struct DecodeCase {
    const char* name;
    Bytes stream;
    Bytes data;
    std::vector<telnet::Command> commands;
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class TelnetDecode : public testing::TestWithParam<DecodeCase> {};

// The same stream gives the same data and commands however it is cut into
// chunks: here at every place into two.
TEST_P(TelnetDecode, AtEveryCut) {
    const DecodeCase& c = GetParam();
    for (size_t cut = 0; cut <= c.stream.size(); ++cut) {
        telnet::Decoder decoder;
        Bytes stream = c.stream;
        std::vector<telnet::Command> commands;
        const size_t first = decoder.Decode(stream.data(), cut, commands);
        Bytes data(stream.begin(), stream.begin() + static_cast<long>(first));
        const size_t second = decoder.Decode(stream.data() + cut, stream.size() - cut, commands);
        data.insert(data.end(), stream.begin() + static_cast<long>(cut),
                    stream.begin() + static_cast<long>(cut + second));
        EXPECT_EQ(data, c.data) << "cut at " << cut;
        ASSERT_EQ(commands.size(), c.commands.size()) << "cut at " << cut;
        for (size_t i = 0; i < commands.size(); ++i) {
            EXPECT_EQ(commands[i].kind, c.commands[i].kind);
            EXPECT_EQ(commands[i].verb, c.commands[i].verb);
            EXPECT_EQ(commands[i].option, c.commands[i].option);
            EXPECT_EQ(commands[i].payload, c.commands[i].payload);
        }
    }
}

using Kind = telnet::Command::Kind;

INSTANTIATE_TEST_SUITE_P(
    Streams, TelnetDecode,
    testing::Values(
        DecodeCase{"PlainFrame", {0xFE, 0x01, 0x02, 0xFF, 0xFF}, {0xFE, 0x01, 0x02, 0xFF}, {}},
        DecodeCase{"OptionsAroundData",
                   {0xFF, 0xFD, 44, 0xFE, 0x07, 0xFF, 0xFB, 0x00, 0xFF, 0xFF},
                   {0xFE, 0x07, 0xFF},
                   {{Kind::kOption, telnet::kDo, 44, {}}, {Kind::kOption, telnet::kWill, 0, {}}}},
        // A modem-state notification in the middle of a frame is taken out whole.
        DecodeCase{"NotificationInsideAFrame",
                   {0xFE, 0x01, 0xFF, 0xFA, 44, 107, 0x30, 0xFF, 0xF0, 0x02, 0xFF, 0xFF},
                   {0xFE, 0x01, 0x02, 0xFF},
                   {{Kind::kSubnegotiation, telnet::kSb, 44, {107, 0x30}}}},
        DecodeCase{"AnswerWithADoubledFF",
                   {0xFF, 0xFA, 44, 101, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xF0},
                   {},
                   {{Kind::kSubnegotiation, telnet::kSb, 44, {101, 0x00, 0x00, 0x01, 0xFF}}}},
        // NOP and go-ahead mean nothing on a serial line.
        DecodeCase{"CommandsWithoutMeaning", {0xFF, 0xF1, 0x41, 0xFF, 0xF9, 0x42}, {0x41, 0x42}, {}}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

struct AddressCase {
    const char* text;
    bool valid;
    const char* host;
    uint16_t port;
    const char* canonical;
};

void PrintTo(const AddressCase& c, std::ostream* os) {
    *os << c.text;
}

class RemoteLineAddressParse : public testing::TestWithParam<AddressCase> {};

TEST_P(RemoteLineAddressParse, TakesWellFormedAddressesOnly) {
    const AddressCase& c = GetParam();
    const std::optional<RemoteLineAddress> address = ParseRemoteLineAddress(c.text);
    ASSERT_EQ(address.has_value(), c.valid) << c.text;
    if (c.valid) {
        EXPECT_EQ(address->host, c.host);
        EXPECT_EQ(address->port, c.port);
        EXPECT_EQ(address->Text(), c.canonical);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, RemoteLineAddressParse,
    testing::Values(
        AddressCase{"rfc2217://site-b:4001", true, "site-b", 4001, "rfc2217://site-b:4001"},
        AddressCase{"RFC2217://Site-B:4001", true, "Site-B", 4001, "rfc2217://site-b:4001"},
        AddressCase{"rfc2217://10.0.0.5:23", true, "10.0.0.5", 23, "rfc2217://10.0.0.5:23"},
        AddressCase{"rfc2217://[2001:DB8::7]:65535", true, "2001:DB8::7", 65535,
                    "rfc2217://[2001:db8::7]:65535"},
        AddressCase{"rfc2217://site-b", false, "", 0, ""},
        AddressCase{"rfc2217://:4001", false, "", 0, ""},
        AddressCase{"rfc2217://site-b:0", false, "", 0, ""},
        AddressCase{"rfc2217://site-b:65536", false, "", 0, ""},
        AddressCase{"rfc2217://site-b:40a", false, "", 0, ""},
        AddressCase{"rfc2217://site-b:4001/", false, "", 0, ""},
        AddressCase{"rfc2217://si te:4001", false, "", 0, ""},
        AddressCase{"rfc2217://[::1]", false, "", 0, ""},
        AddressCase{"rfc2217://[::1:4001", false, "", 0, ""},
        AddressCase{"rfc2217://[site]:4001", false, "", 0, ""},
        AddressCase{"/dev/ttyS0", false, "", 0, ""}));

// One update run owns a remote line as it owns a local port: by its endpoint,
// however the address is spelt.
TEST(RemoteLineLock, IsHeldPerEndpoint) {
    const std::string host = "lock-test-" + std::to_string(ProcessId());
    const std::string endpoint = "rfc2217://" + host + ":4001";
    DeviceLock first;
    DeviceLock second;
    DeviceLock other;
    ASSERT_EQ(first.Acquire(endpoint).status, SerialOpenStatus::kOk);
    EXPECT_EQ(second.Acquire(endpoint).status, SerialOpenStatus::kInUse);
    EXPECT_EQ(other.Acquire("rfc2217://" + host + ":4002").status, SerialOpenStatus::kOk);
    first.Release();
    EXPECT_EQ(second.Acquire(endpoint).status, SerialOpenStatus::kOk);
    second.Release();
    other.Release();
#if !defined(_WIN32)
    std::remove((DeviceLockFolder() + "/" + DeviceLockFileName(endpoint)).c_str());
    std::remove((DeviceLockFolder() + "/" + DeviceLockFileName("rfc2217://" + host + ":4002")).c_str());
#endif
}

}  // namespace
