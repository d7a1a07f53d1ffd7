/*
 * Probes COM1 through kMaxListedComPort in order and keeps each port that ProbeSerialPort finds
 * present.
 */
#include "platform/serial_port_probe.h"

std::vector<SerialPortInfo> ProbeSerialPorts() {
    std::vector<SerialPortInfo> ports;
    for (int n = 1; n <= kMaxListedComPort; ++n) {
        SerialPortInfo info;
        if (ProbeSerialPort(n, &info)) {
            ports.push_back(info);
        }
    }
    return ports;
}
