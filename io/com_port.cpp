/*
 * The base Open only checks the open flag and records the settings; it never sets isOpen itself.
 */
#include "io/com_port.h"

bool ComPort::Open(uint8_t /*number*/, const SerialLineSettings* settings) {
    if (isOpen) {
        return false;
    }
    if (settings != nullptr) {
        lineSettings = *settings;
    }
    return true;
}
