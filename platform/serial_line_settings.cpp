/*
 * Turns a mode string of key=value pairs, separated by spaces or tabs, into SerialLineSettings.
 * BuildSerialLineSettings splits the tokens, and ApplyPair sets one field per key through
 * ParseUnsigned and ParseOnOff. The result reaches the caller only when every pair is valid.
 */
#include "platform/serial_line_settings.h"

#include <string_view>

namespace {

bool ParseUnsigned(std::string_view text, uint32_t* value) {
    // Nine digits at most keeps the value under 1,000,000,000, so result * 10 cannot overflow
    // uint32_t; signs and spaces are refused.
    if (text.empty() || text.size() > 9) {
        return false;
    }
    uint32_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        result = result * 10 + static_cast<uint32_t>(c - '0');
    }
    *value = result;
    return true;
}

bool ParseOnOff(std::string_view text, bool* value) {
    // Only all-lower or all-upper spellings count; "On" is refused.
    if (text == "on" || text == "ON") {
        *value = true;
        return true;
    }
    if (text == "off" || text == "OFF") {
        *value = false;
        return true;
    }
    return false;
}

bool ApplyPair(std::string_view key, std::string_view value, SerialLineSettings* s) {
    if (key == "baud") {
        uint32_t rate = 0;
        // A rate of 0 is refused; other rates are not checked against any list here.
        if (!ParseUnsigned(value, &rate) || rate == 0) {
            return false;
        }
        s->baudRate = rate;
        return true;
    }
    if (key == "parity") {
        if (value.size() != 1) {
            return false;
        }
        switch (value[0]) {
            case 'n':
            case 'N':
                s->parity = SerialLineSettings::kNoParity;
                return true;
            case 'o':
            case 'O':
                s->parity = SerialLineSettings::kOddParity;
                return true;
            case 'e':
            case 'E':
                s->parity = SerialLineSettings::kEvenParity;
                return true;
            case 'm':
            case 'M':
                s->parity = SerialLineSettings::kMarkParity;
                return true;
            case 's':
            case 'S':
                s->parity = SerialLineSettings::kSpaceParity;
                return true;
            default:
                return false;
        }
    }
    if (key == "data") {
        uint32_t bits = 0;
        if (!ParseUnsigned(value, &bits) || bits < 5 || bits > 8) {
            return false;
        }
        s->byteSize = static_cast<uint8_t>(bits);
        return true;
    }
    if (key == "stop") {
        if (value == "1") {
            s->stopBits = SerialLineSettings::kOneStopBit;
        } else if (value == "1.5") {
            s->stopBits = SerialLineSettings::kOnePointFiveStopBits;
        } else if (value == "2") {
            s->stopBits = SerialLineSettings::kTwoStopBits;
        } else {
            return false;
        }
        return true;
    }
    if (key == "xon") {
        bool on = false;
        if (!ParseOnOff(value, &on)) {
            return false;
        }
        s->xonXoffOutput = on;
        // One xon key sets software flow control in both directions.
        s->xonXoffInput = on;
        return true;
    }
    if (key == "octs") {
        return ParseOnOff(value, &s->ctsFlowControl);
    }
    if (key == "odsr") {
        return ParseOnOff(value, &s->dsrFlowControl);
    }
    // An unknown key makes the whole string fail.
    return false;
}

}  // namespace

bool BuildSerialLineSettings(const char* mode, SerialLineSettings* settings) {
    if (mode == nullptr || settings == nullptr) {
        return false;
    }
    // Parsing works on a copy: fields the string does not name keep the caller's values, only flow
    // control is cleared first, and a failure part way leaves *settings untouched.
    SerialLineSettings parsed = *settings;
    parsed.ctsFlowControl = false;
    parsed.dsrFlowControl = false;
    parsed.xonXoffOutput = false;
    parsed.xonXoffInput = false;

    std::string_view rest(mode);
    bool any = false;
    while (!rest.empty()) {
        const size_t start = rest.find_first_not_of(" \t");
        if (start == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(start);
        const size_t end = rest.find_first_of(" \t");
        const std::string_view token = rest.substr(0, end);
        // end is npos for the last token, which then takes the rest of the string.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);

        const size_t eq = token.find('=');
        // A token without "=" or with an empty key fails; an empty value reaches ApplyPair, where
        // every key refuses it.
        if (eq == std::string_view::npos || eq == 0) {
            return false;
        }
        if (!ApplyPair(token.substr(0, eq), token.substr(eq + 1), &parsed)) {
            return false;
        }
        // A repeated key is applied again, so "baud=9600 baud=19200" ends with 19200.
        any = true;
    }
    // An empty or whitespace-only string names nothing and fails.
    if (!any) {
        return false;
    }
    *settings = parsed;
    return true;
}

SerialLineSettings DefaultSerialLineSettings() {
    SerialLineSettings settings;
    // The result is not checked: each pair of kDefaultSerialMode is accepted by ApplyPair, giving
    // 9600 baud, 8 data bits, no parity and one stop bit, with flow control off.
    BuildSerialLineSettings(kDefaultSerialMode, &settings);
    return settings;
}
