#pragma once

#include <cstdint>

// The line settings applied when a serial port is opened: the fields of the
// device control block that the updater relies on (rate, framing, flow control).
// A freshly built value is zero-filled apart from its length, as the mode-string
// parser expects it.
struct SerialLineSettings {
    enum Parity : uint8_t {
        kNoParity = 0,
        kOddParity = 1,
        kEvenParity = 2,
        kMarkParity = 3,
        kSpaceParity = 4
    };
    enum StopBits : uint8_t { kOneStopBit = 0, kOnePointFiveStopBits = 1, kTwoStopBits = 2 };

    uint32_t length = 28;
    uint32_t baudRate = 0;
    uint8_t byteSize = 0;
    uint8_t parity = kNoParity;
    uint8_t stopBits = kOneStopBit;
    bool ctsFlowControl = false;
    bool dsrFlowControl = false;
    bool xonXoffOutput = false;
    bool xonXoffInput = false;

    void SetBaudRate(uint32_t rate) { baudRate = rate; }
    uint32_t BaudRate() const { return baudRate; }
};

// Parses a mode string such as "baud=9600 parity=N data=8 stop=1" into `settings`.
// Keys are baud, parity (N, O, E, M, S), data (5 to 8), stop (1, 1.5, 2), xon, octs
// and odsr (on/off). Flow control is switched off unless the string turns it on.
// Returns false, leaving `settings` unchanged, when the string is malformed.
bool BuildSerialLineSettings(const char* mode, SerialLineSettings* settings);

// The settings every serial connection starts from: the line settings built from
// kDefaultSerialMode (9600 baud, 8N1, no flow control).
SerialLineSettings DefaultSerialLineSettings();

inline constexpr const char* kDefaultSerialMode = "baud=9600 parity=N data=8 stop=1";
