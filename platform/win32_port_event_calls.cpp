/*
 * Keeps one process-wide set of port event calls; a ScopedPortEventCalls swaps in its own set when
 * made and puts the previous set back when it ends.
 */
#include "platform/win32_port_event_calls.h"

namespace {

Win32PortEventCalls& CurrentCalls() {
    static Win32PortEventCalls calls;
    return calls;
}

}  // namespace

const Win32PortEventCalls& PortEventCalls() {
    return CurrentCalls();
}

ScopedPortEventCalls::ScopedPortEventCalls(const Win32PortEventCalls& calls)
    : previous(CurrentCalls()) {
    CurrentCalls() = calls;
}

ScopedPortEventCalls::~ScopedPortEventCalls() {
    CurrentCalls() = previous;
}
