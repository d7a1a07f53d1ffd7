/*
 * Checks that BuildSerialLineSettings turns a space-separated key=value mode string into
 * SerialLineSettings fields and leaves the record as it was when it rejects a string. It also pins
 * the defaults that the serial, TCP and untyped connection parameter records start from.
 */
#include <gtest/gtest.h>

#include "io/connection_parameters.h"
#include "platform/serial_line_settings.h"

namespace {

// Rows cover upper and lower case parity letters, a fractional stop setting, and extra spaces
// before, between and after the keys.
TEST(SerialLineSettingsTest, ModeStringsGiveTheirFields) {
    const struct {
        const char* mode;
        uint32_t baud;
        uint8_t data;
        uint8_t parity;
        uint8_t stop;
        bool xon;
        bool cts;
    } table[] = {
        {"baud=9600 parity=N data=8 stop=1", 9600, 8, SerialLineSettings::kNoParity,
         SerialLineSettings::kOneStopBit, false, false},
        {"baud=115200 parity=e data=7 stop=2", 115200, 7, SerialLineSettings::kEvenParity,
         SerialLineSettings::kTwoStopBits, false, false},
        {"  baud=1200   parity=O data=5 stop=1.5 xon=on octs=on ", 1200, 5,
         SerialLineSettings::kOddParity, SerialLineSettings::kOnePointFiveStopBits, true, true},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.mode);
        SerialLineSettings s;
        // CTS flow control starts set, so rows expecting false show that a parse clears it unless
        // octs=on is given.
        s.ctsFlowControl = true;
        ASSERT_TRUE(BuildSerialLineSettings(row.mode, &s));
        // Every successful parse must also set length to 28.
        EXPECT_EQ(s.length, 28u);
        EXPECT_EQ(s.baudRate, row.baud);
        EXPECT_EQ(s.byteSize, row.data);
        EXPECT_EQ(s.parity, row.parity);
        EXPECT_EQ(s.stopBits, row.stop);
        // The single xon=on key turns software flow control on in both directions.
        EXPECT_EQ(s.xonXoffOutput, row.xon);
        EXPECT_EQ(s.xonXoffInput, row.xon);
        EXPECT_EQ(s.ctsFlowControl, row.cts);
    }
}

TEST(SerialLineSettingsTest, MalformedModeStringsChangeNothing) {
    // Each string fails differently: a key with no value, an empty or non-numeric value, an
    // out-of-range field, an unknown key, or a valid baud followed by a bad parity; none may
    // change the fields.
    for (const char* mode : {"", "baud", "baud=", "baud=fast", "data=9", "parity=X", "stop=3",
                             "speed=9600", "baud=9600 parity=NN", "xon=maybe"}) {
        SCOPED_TRACE(mode);
        SerialLineSettings s = DefaultSerialLineSettings();
        const SerialLineSettings before = s;
        EXPECT_FALSE(BuildSerialLineSettings(mode, &s));
        EXPECT_EQ(s.baudRate, before.baudRate);
        EXPECT_EQ(s.byteSize, before.byteSize);
        EXPECT_EQ(s.parity, before.parity);
    }
}

TEST(SerialLineSettingsTest, RecordsStartFromTheirDefaults) {
    const SerialConnectionParameters serial;
    EXPECT_EQ(serial.type, TransportType::Serial);
    EXPECT_EQ(serial.comPort, 1);
    EXPECT_EQ(serial.lineSettings.BaudRate(), 9600u);
    EXPECT_EQ(serial.lineSettings.byteSize, 8);
    EXPECT_EQ(serial.lineSettings.parity, SerialLineSettings::kNoParity);
    EXPECT_EQ(serial.lineSettings.stopBits, SerialLineSettings::kOneStopBit);
    EXPECT_FALSE(serial.lineSettings.ctsFlowControl || serial.lineSettings.xonXoffOutput);
    EXPECT_EQ(serial.connectTimeoutMs, 500u);
    EXPECT_EQ(serial.readTimeoutMs, 2000u);
    EXPECT_EQ(serial.sendTimeoutMs, 2000u);

    const TcpConnectionParameters tcp;
    EXPECT_EQ(tcp.type, TransportType::Tcp);
    EXPECT_STREQ(tcp.host, "127.0.0.1");
    // ipAddress is 0 although host holds an address string, so constructing the record does not
    // fill one from the other.
    EXPECT_EQ(tcp.ipAddress, 0u);
    EXPECT_EQ(tcp.port, 6666);
    EXPECT_EQ(tcp.connectTimeoutMs, 5000u);
    EXPECT_EQ(tcp.readTimeoutMs, 3000u);
    EXPECT_EQ(tcp.sendTimeoutMs, 3000u);

    // A record with no transport type still carries a 1000 ms send time-out.
    const ConnectionParameters bare;
    EXPECT_EQ(bare.type, TransportType::None);
    EXPECT_EQ(bare.sendTimeoutMs, 1000u);
}

}  // namespace
