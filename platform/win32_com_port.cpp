#include "platform/win32_com_port.h"

#include <windows.h>

#include <algorithm>
#include <mutex>

#include "platform/win32_text.h"

namespace {

// The driver's queue sizes the updater asks for in each direction.
constexpr DWORD kQueueBytes = 1024;

// Close waits for the output to leave the line at most as long as the bytes
// written need at the line's rate plus this margin, so that a stalled line
// cannot hang it; past that, what is still queued is discarded.
constexpr ULONGLONG kDrainMarginMs = 20;
constexpr ULONGLONG kDrainLimitMs = 2000;
// After the driver's queue is empty the last bytes may still be in the UART's
// FIFO or the adapter's chip: the settings stay until they would have left the
// wire, plus this (a USB adapter's own latency).
constexpr ULONGLONG kWireMarginMs = 20;

// The open ports as a process that ends at once must leave them.
constexpr int kReleaseSlots = 8;
struct ReleaseSlot {
    HANDLE port = nullptr;
    DCB settings{};
};
std::mutex releaseLock;
ReleaseSlot releaseSlots[kReleaseSlots];

int PublishForRelease(HANDLE port, const DCB& settings) {
    std::lock_guard<std::mutex> guard(releaseLock);
    for (int i = 0; i < kReleaseSlots; ++i) {
        if (releaseSlots[i].port == nullptr) {
            releaseSlots[i] = ReleaseSlot{port, settings};
            return i;
        }
    }
    return -1;
}

void WithdrawFromRelease(int slot) {
    if (slot >= 0) {
        std::lock_guard<std::mutex> guard(releaseLock);
        releaseSlots[slot] = ReleaseSlot{};
    }
}

// The device control block for `s`, built on the port's own so that the fields
// the updater does not set keep the driver's values.
bool ApplyFraming(const SerialLineSettings& s, DCB* dcb) {
    if (s.baudRate == 0 || s.byteSize < 5 || s.byteSize > 8 ||
        s.parity > SerialLineSettings::kSpaceParity ||
        s.stopBits > SerialLineSettings::kTwoStopBits) {
        return false;
    }
    dcb->DCBlength = sizeof(DCB);
    dcb->BaudRate = s.baudRate;
    dcb->ByteSize = s.byteSize;
    dcb->Parity = s.parity;
    dcb->StopBits = s.stopBits;
    dcb->fBinary = TRUE;
    dcb->fParity = s.parity != SerialLineSettings::kNoParity;
    dcb->fOutxCtsFlow = s.ctsFlowControl;
    dcb->fOutxDsrFlow = s.dsrFlowControl;
    dcb->fDtrControl = DTR_CONTROL_ENABLE;
    dcb->fRtsControl = s.ctsFlowControl ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb->fDsrSensitivity = FALSE;
    dcb->fOutX = s.xonXoffOutput;
    dcb->fInX = s.xonXoffInput;
    dcb->fErrorChar = FALSE;
    dcb->fNull = FALSE;
    dcb->fAbortOnError = FALSE;
    return true;
}

// The port is opened for overlapped IO so that a LineWaiter can wait on it;
// Read and Write still wait for their own transfer to end, keeping their plain
// meaning.
OVERLAPPED TransferFor(HANDLE event) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    ResetEvent(event);
    return overlapped;
}

// A transfer that fails means a port that went away (the driver reports the
// device removed, access denied or the operation aborted).
int TransferEnd(HANDLE port, OVERLAPPED& overlapped, BOOL done, DWORD moved) {
    if (!done && (GetLastError() != ERROR_IO_PENDING ||
                  !GetOverlappedResult(port, &overlapped, &moved, TRUE))) {
        return Win32ComPort::kLineLost;
    }
    return static_cast<int>(moved);
}

// The output queue's byte count, or -1 when the port cannot be asked.
LONGLONG QueuedOutput(HANDLE port) {
    DWORD errors = 0;
    COMSTAT status{};
    return ClearCommError(port, &errors, &status) ? static_cast<LONGLONG>(status.cbOutQue) : -1;
}

}  // namespace

struct Win32ComPort::State {
    HANDLE port = INVALID_HANDLE_VALUE;
    HANDLE readEvent = nullptr;
    HANDLE writeEvent = nullptr;
    DCB savedSettings{};
    COMMTIMEOUTS savedTimeouts{};
    bool haveSavedSettings = false;
    int releaseSlot = -1;
    DWORD baudRate = 0;
    // When the last byte written will have left the wire (GetTickCount64), 0
    // while nothing was written.
    ULONGLONG lineBusyUntilMs = 0;
    ULONGLONG lineBusyRemainderUs = 0;

    void DrainOutput();

    SerialOpenResult Fail(SerialOpenStatus status, DWORD error, const std::string& devicePath) {
        if (haveSavedSettings) {
            SetCommTimeouts(port, &savedTimeouts);
            SetCommState(port, &savedSettings);
            haveSavedSettings = false;
        }
        CloseAll();
        return SerialOpenResult{status, static_cast<int>(error), devicePath};
    }

    void CloseAll() {
        if (port != INVALID_HANDLE_VALUE) {
            CloseHandle(port);
            port = INVALID_HANDLE_VALUE;
        }
        for (HANDLE* event : {&readEvent, &writeEvent}) {
            if (*event != nullptr) {
                CloseHandle(*event);
                *event = nullptr;
            }
        }
    }
};

Win32ComPort::Win32ComPort() : state(std::make_unique<State>()) {}

Win32ComPort::~Win32ComPort() {
    Close();
}

bool Win32ComPort::IsOpen() const {
    return state->port != INVALID_HANDLE_VALUE;
}

SerialOpenResult Win32ComPort::Open(const std::string& devicePath,
                                    const SerialLineSettings& settings) {
    State& s = *state;
    if (IsOpen()) {
        return SerialOpenResult{SerialOpenStatus::kAlreadyOpen, ERROR_BUSY, devicePath};
    }
    if (devicePath.empty()) {
        return s.Fail(SerialOpenStatus::kNoSuchDevice, ERROR_FILE_NOT_FOUND, devicePath);
    }
    s.port = CreateFileW(WideFromUtf8(devicePath).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                         nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (s.port == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return s.Fail(SerialOpenStatusFromWin32Error(error), error, devicePath);
    }
    s.savedSettings.DCBlength = sizeof(DCB);
    if (GetFileType(s.port) != FILE_TYPE_CHAR || !GetCommState(s.port, &s.savedSettings) ||
        !GetCommTimeouts(s.port, &s.savedTimeouts)) {
        const DWORD error = GetLastError();
        return s.Fail(SerialOpenStatus::kNotATerminal, error != 0 ? error : ERROR_INVALID_FUNCTION,
                      devicePath);
    }
    s.haveSavedSettings = true;
    s.readEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    s.writeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (s.readEvent == nullptr || s.writeEvent == nullptr) {
        const DWORD error = GetLastError();
        return s.Fail(SerialOpenStatus::kFailed, error, devicePath);
    }
    SetupComm(s.port, kQueueBytes, kQueueBytes);

    // A read returns at once with what has arrived, possibly nothing; a write
    // has no time-out.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    if (!SetCommTimeouts(s.port, &timeouts)) {
        const DWORD error = GetLastError();
        return s.Fail(SerialOpenStatus::kSettingsRefused, error, devicePath);
    }
    DCB wanted = s.savedSettings;
    if (!ApplyFraming(settings, &wanted)) {
        return s.Fail(SerialOpenStatus::kSettingsRefused, ERROR_INVALID_PARAMETER, devicePath);
    }
    if (!SetCommState(s.port, &wanted)) {
        const DWORD error = GetLastError();
        return s.Fail(SerialOpenStatus::kSettingsRefused, error, devicePath);
    }
    // A driver may take part of the block; the rate is what must hold.
    DCB applied{};
    applied.DCBlength = sizeof(DCB);
    if (!GetCommState(s.port, &applied) || applied.BaudRate != wanted.BaudRate) {
        return s.Fail(SerialOpenStatus::kSettingsRefused, ERROR_INVALID_PARAMETER, devicePath);
    }
    // Only what the device sent before we came is stale. Our own previous
    // connection's last bytes may still be on their way out.
    PurgeComm(s.port, PURGE_RXABORT | PURGE_RXCLEAR);
    s.baudRate = wanted.BaudRate;
    s.lineBusyUntilMs = 0;
    s.lineBusyRemainderUs = 0;
    s.releaseSlot = PublishForRelease(s.port, s.savedSettings);
    return SerialOpenResult{SerialOpenStatus::kOk, 0, devicePath};
}

void Win32ComPort::Close() {
    State& s = *state;
    if (!IsOpen()) {
        return;
    }
    WithdrawFromRelease(s.releaseSlot);
    s.releaseSlot = -1;
    // The port's own settings may have another rate: the last bytes go out at
    // ours first.
    s.DrainOutput();
    if (s.haveSavedSettings) {
        SetCommTimeouts(s.port, &s.savedTimeouts);
        SetCommState(s.port, &s.savedSettings);
        s.haveSavedSettings = false;
    }
    s.CloseAll();
}

// The queue must empty within the wire time of what it holds plus a margin (a
// plain FlushFileBuffers could wait for ever on a stalled line), then the wire
// time of everything written is waited out: an empty queue still leaves the
// last bytes in the UART's FIFO or in the adapter.
void Win32ComPort::State::DrainOutput() {
    if (baudRate == 0) {
        return;
    }
    LONGLONG queued = QueuedOutput(port);
    if (queued > 0) {
        const ULONGLONG needMs = static_cast<ULONGLONG>(queued) * 10 * 1000 / baudRate;
        const ULONGLONG deadline = GetTickCount64() + std::min(needMs + kDrainMarginMs, kDrainLimitMs);
        while ((queued = QueuedOutput(port)) > 0) {
            if (GetTickCount64() >= deadline) {
                PurgeComm(port, PURGE_TXABORT | PURGE_TXCLEAR);
                return;
            }
            Sleep(1);
        }
    }
    if (lineBusyUntilMs == 0) {
        return;
    }
    const ULONGLONG wireEmpty = lineBusyUntilMs + 1 + kWireMarginMs;
    const ULONGLONG now = GetTickCount64();
    if (wireEmpty > now) {
        Sleep(static_cast<DWORD>(std::min(wireEmpty - now, kDrainLimitMs)));
    }
}

void ReleaseOpenSerialPortsAtOnce() {
    std::lock_guard<std::mutex> guard(releaseLock);
    for (ReleaseSlot& slot : releaseSlots) {
        if (slot.port != nullptr) {
            SetCommState(slot.port, &slot.settings);
        }
    }
}

int Win32ComPort::Read(uint8_t* buffer, int maximum) {
    if (!IsOpen() || buffer == nullptr || maximum <= 0) {
        return 0;
    }
    // Only what has arrived is asked for, so the read cannot wait: an overlapped
    // read that finds nothing may stay pending despite the time-outs (Wine's
    // does), and a read must never wait.
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(state->port, &errors, &status)) {
        return kLineLost;
    }
    if (status.cbInQue == 0) {
        return 0;
    }
    const DWORD wanted = std::min<DWORD>(static_cast<DWORD>(maximum), status.cbInQue);
    OVERLAPPED overlapped = TransferFor(state->readEvent);
    DWORD moved = 0;
    const BOOL done = ReadFile(state->port, buffer, wanted, &moved, &overlapped);
    return TransferEnd(state->port, overlapped, done, moved);
}

int Win32ComPort::Write(const uint8_t* bytes, int length) {
    if (!IsOpen() || bytes == nullptr || length <= 0) {
        return 0;
    }
    OVERLAPPED overlapped = TransferFor(state->writeEvent);
    DWORD moved = 0;
    const BOOL done =
        WriteFile(state->port, bytes, static_cast<DWORD>(length), &moved, &overlapped);
    const int written = TransferEnd(state->port, overlapped, done, moved);
    if (written > 0 && state->baudRate != 0) {
        // Ten bits a byte; the bytes follow those still on the wire.
        State& s = *state;
        const ULONGLONG now = GetTickCount64();
        if (s.lineBusyUntilMs < now) {
            s.lineBusyUntilMs = now;
            s.lineBusyRemainderUs = 0;
        }
        const ULONGLONG us =
            s.lineBusyRemainderUs + static_cast<ULONGLONG>(written) * 10'000'000 / s.baudRate;
        s.lineBusyUntilMs += us / 1000;
        s.lineBusyRemainderUs = us % 1000;
    }
    return written;
}

LineHandle Win32ComPort::Line() const {
    return IsOpen() ? LineHandle::SerialPort(state->port) : LineHandle();
}
