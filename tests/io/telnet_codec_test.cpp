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
#include "platform/ip_address_text.h"
#include "platform/remote_line_address.h"

namespace {

// The process id makes lock names unique per run, so runs of the suite on one machine do not share
// lock files.
int ProcessId() {
#if defined(_WIN32)
    return static_cast<int>(_getpid());
#else
    return static_cast<int>(getpid());
#endif
}

using Bytes = std::vector<uint8_t>;

// Every 0xFF data byte is doubled: the 5-byte frame FE 01 FF 02 FF becomes 7 bytes. A
// subnegotiation is wrapped between 0xFF 0xFA 44 and 0xFF 0xF0, and an 0xFF inside its payload is
// doubled too.
TEST(TelnetEncode, DataDoublesEveryFFAndCommandsAreWhole) {
    Bytes out;
    const Bytes frame = {0xFE, 0x01, 0xFF, 0x02, 0xFF};
    telnet::AppendData(out, frame.data(), frame.size());
    EXPECT_EQ(out, (Bytes{0xFE, 0x01, 0xFF, 0xFF, 0x02, 0xFF, 0xFF}));

    out.clear();
    telnet::AppendSubnegotiation(out, telnet::kOptionComPort, {1, 0x00, 0x01, 0xC2, 0xFF});
    EXPECT_EQ(out, (Bytes{0xFF, 0xFA, 44, 1, 0x00, 0x01, 0xC2, 0xFF, 0xFF, 0xFF, 0xF0}));
}

// The expected data are the bytes left after commands are taken out; the expected commands come in
// stream order.
struct DecodeCase {
    const char* name;
    Bytes stream;
    Bytes data;
    std::vector<telnet::Command> commands;
};

// gtest prints a parameter through PrintTo; printing only the name keeps failure output short.
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class TelnetDecode : public testing::TestWithParam<DecodeCase> {};

// The same stream gives the same data and commands however it is cut into
// chunks: here at every place into two.
TEST_P(TelnetDecode, AtEveryCut) {
    const DecodeCase& c = GetParam();
    // The cut runs from 0 to size inclusive, so an empty first or second chunk is tested too. A
    // 5-byte stream gives 6 runs.
    for (size_t cut = 0; cut <= c.stream.size(); ++cut) {
        // A fresh decoder for each cut means state is carried only between the two Decode calls of
        // that cut.
        telnet::Decoder decoder;
        Bytes stream = c.stream;
        std::vector<telnet::Command> commands;
        const size_t first = decoder.Decode(stream.data(), cut, commands);
        Bytes data(stream.begin(), stream.begin() + static_cast<long>(first));
        const size_t second = decoder.Decode(stream.data() + cut, stream.size() - cut, commands);
        data.insert(data.end(), stream.begin() + static_cast<long>(cut),
                    stream.begin() + static_cast<long>(cut + second));
        EXPECT_EQ(data, c.data) << "cut at " << cut;
        // This is an ASSERT so that the loop below never indexes past either command list.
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

// The cases cover these situations. Option commands before and after data are removed, and a
// doubled FF in data is undoubled. A subnegotiation inside a frame comes out whole, leaving the
// frame's bytes joined. A doubled FF inside a subnegotiation payload becomes a single FF. The two
// meaningless commands, each 0xFF followed by one byte, vanish without producing a Command. Test
// names come from each case's name.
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

// The expected host is what the text held, without brackets and with its case kept; canonical is
// the expected Text() of the parsed address.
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
    // An invalid text yields an empty optional, so the host and port are read only when valid is
    // expected.
    const std::optional<RemoteLineAddress> address = ParseRemoteLineAddress(c.text);
    ASSERT_EQ(address.has_value(), c.valid) << c.text;
    if (c.valid) {
        EXPECT_EQ(address->host, c.host);
        EXPECT_EQ(address->port, c.port);
        EXPECT_EQ(address->Text(), c.canonical);
    }
}

// A valid text needs a port from 1 to 65535 written only in digits, with nothing after it. The
// host must be non-empty and contain no spaces. A bracketed host must be closed and hold an IPv6
// address, with a non-empty zone after %. A plain device path is not an address. The canonical
// text lowercases the scheme and host, compresses IPv6 and writes IPv4-mapped addresses as dotted
// IPv4.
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
        // One text per endpoint, however the address is spelt.
        AddressCase{"rfc2217://[::ffff:127.0.0.1]:4001", true, "::ffff:127.0.0.1", 4001,
                    "rfc2217://127.0.0.1:4001"},
        AddressCase{"rfc2217://[0:0:0:0:0:ffff:7f00:1]:4001", true, "0:0:0:0:0:ffff:7f00:1", 4001,
                    "rfc2217://127.0.0.1:4001"},
        AddressCase{"rfc2217://[::FFFF:7F00:0001]:4001", true, "::FFFF:7F00:0001", 4001,
                    "rfc2217://127.0.0.1:4001"},
        AddressCase{"rfc2217://[2001:0db8:0000:0000:0000:0000:0000:0007]:23", true,
                    "2001:0db8:0000:0000:0000:0000:0000:0007", 23, "rfc2217://[2001:db8::7]:23"},
        AddressCase{"rfc2217://[0:0:0:0:0:0:0:1]:23", true, "0:0:0:0:0:0:0:1", 23,
                    "rfc2217://[::1]:23"},
        AddressCase{"rfc2217://[FE80::1%eth0]:23", true, "FE80::1%eth0", 23,
                    "rfc2217://[fe80::1%eth0]:23"},
        AddressCase{"rfc2217://[fe80::1%]:23", false, "", 0, ""},
        AddressCase{"rfc2217://[1:2:3:4:5:6:7:8:9]:23", false, "", 0, ""},
        AddressCase{"rfc2217://[1::2::3]:23", false, "", 0, ""},
        AddressCase{"rfc2217://[::ffff:127.0.0.256]:23", false, "", 0, ""},
        AddressCase{"/dev/ttyS0", false, "", 0, ""}));

struct HostCase {
    const char* host;
    const char* canonical;
};

void PrintTo(const HostCase& c, std::ostream* os) {
    *os << c.host;
}

class CanonicalHost : public testing::TestWithParam<HostCase> {};

// CanonicalHostText gives every spelling of one address the same text; a host that is not an
// address is only lowercased or kept as it is.
TEST_P(CanonicalHost, IsOneTextPerAddress) {
    EXPECT_EQ(CanonicalHostText(GetParam().host), GetParam().canonical);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, CanonicalHost,
    testing::Values(
        // Names and IPv4 addresses only lose their capitals.
        HostCase{"Site-B", "site-b"}, HostCase{"127.0.0.1", "127.0.0.1"},
        HostCase{"127.1", "127.1"},
        // An IPv4-mapped address is its IPv4 address, in every IPv6 spelling.
        HostCase{"::ffff:127.0.0.1", "127.0.0.1"}, HostCase{"::FFFF:127.0.0.1", "127.0.0.1"},
        HostCase{"0:0:0:0:0:ffff:7f00:1", "127.0.0.1"},
        HostCase{"0000:0000:0000:0000:0000:FFFF:7F00:0001", "127.0.0.1"},
        HostCase{"::ffff:10.20.30.40%eth0", "10.20.30.40"},
        // Compressed: no leading zeros, the longest zero run, the first of equal ones.
        HostCase{"2001:DB8:0:0:0:0:0:7", "2001:db8::7"}, HostCase{"2001:db8::7", "2001:db8::7"},
        HostCase{"2001:0db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        HostCase{"2001:db8:0:0:1:0:0:0", "2001:db8:0:0:1::"}, HostCase{"0:0:0:0:0:0:0:0", "::"},
        HostCase{"::", "::"}, HostCase{"0:0:0:0:0:0:0:1", "::1"},
        HostCase{"1:0:0:0:0:0:0:0", "1::"},
        // A single zero group stays.
        HostCase{"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
        HostCase{"2001:db8::1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
        // Not mapped: an IPv4-compatible or a translated address stays IPv6.
        HostCase{"::1.2.3.4", "::102:304"}, HostCase{"64:ff9b::1.2.3.4", "64:ff9b::102:304"},
        // A zone is kept as given.
        HostCase{"FE80:0:0:0:0:0:0:1%eth0", "fe80::1%eth0"},
        HostCase{"fe80::1%Wi-Fi_2", "fe80::1%Wi-Fi_2"},
        // Not an address: left as text.
        HostCase{"1::2::3", "1::2::3"}, HostCase{"12345::1", "12345::1"}));

// One update run owns a remote line as it owns a local port: by its endpoint,
// however the address is spelt.
TEST(RemoteLineLock, IsHeldPerEndpoint) {
    // A host name unique to this process keeps the lock apart from other runs.
    const std::string host = "lock-test-" + std::to_string(ProcessId());
    const std::string endpoint = "rfc2217://" + host + ":4001";
    // These are three lock objects in one process; the second must be refused while the first
    // holds the same endpoint.
    DeviceLock first;
    DeviceLock second;
    DeviceLock other;
    ASSERT_EQ(first.Acquire(endpoint).status, SerialOpenStatus::kOk);
    EXPECT_EQ(second.Acquire(endpoint).status, SerialOpenStatus::kInUse);
    // Port 4002 is a different endpoint, so it locks independently of 4001.
    EXPECT_EQ(other.Acquire("rfc2217://" + host + ":4002").status, SerialOpenStatus::kOk);
    first.Release();
    // Once the first holder releases, the same endpoint becomes free for another object.
    EXPECT_EQ(second.Acquire(endpoint).status, SerialOpenStatus::kOk);
    second.Release();
    other.Release();
#if !defined(_WIN32)
    // The lock files named for both endpoints are removed so repeated runs do not leave them
    // behind.
    std::remove((DeviceLockFolder() + "/" + DeviceLockFileName(endpoint)).c_str());
    std::remove(
        (DeviceLockFolder() + "/" + DeviceLockFileName("rfc2217://" + host + ":4002")).c_str());
#endif
}

// A numeric endpoint is one line under each of its spellings: whoever holds
// it under one keeps every other spelling out.
TEST(RemoteLineLock, IsOneForEverySpellingOfANumericEndpoint) {
    // The address 10.a.b.c comes from the low 24 bits of the pid. For pid 0x012345 that is
    // 10.1.35.69.
    const unsigned pid = static_cast<unsigned>(ProcessId());
    const unsigned a = (pid >> 16) & 0xFF;
    const unsigned b = (pid >> 8) & 0xFF;
    const unsigned c = pid & 0xFF;
    const std::string dotted =
        "10." + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
    char hex[64];
    // This is the same address as a full IPv4-mapped IPv6 text in uppercase hex. For pid 0x012345
    // it is 0:0:0:0:0:FFFF:A01:2345.
    std::snprintf(hex, sizeof hex, "0:0:0:0:0:FFFF:%X:%X", 0x0A00 | a, (b << 8) | c);
    const std::string endpoint = "rfc2217://" + dotted + ":4001";
    DeviceLock holder;
    ASSERT_EQ(holder.Acquire(endpoint).status, SerialOpenStatus::kOk);
    // The compressed mapped form, the full hex form and an uppercase scheme with FFFF must all
    // canonicalise to the holder's endpoint, so each is refused.
    for (const std::string& spelling :
         {"rfc2217://[::ffff:" + dotted + "]:4001", "rfc2217://[" + std::string(hex) + "]:4001",
          "RFC2217://[::FFFF:" + dotted + "]:4001"}) {
        DeviceLock other;
        EXPECT_EQ(other.Acquire(spelling).status, SerialOpenStatus::kInUse) << spelling;
    }
    holder.Release();
#if !defined(_WIN32)
    // Only the holder's endpoint was ever acquired, so only its file is removed.
    std::remove((DeviceLockFolder() + "/" + DeviceLockFileName(endpoint)).c_str());
#endif
}

}  // namespace
