#include "io/uecp_io.h"

#include <chrono>
#include <thread>

#include "io/hook_registry.h"
#include "io/tick_timer.h"
#include "platform/thread_priority.h"

UECP_IO::UECP_IO(FrameReader* reader)
    : frameBuffer(std::make_unique<AutoFrameBuffer>(reader)),
      sendBuffer(std::make_unique<RingBufferCS>()) {}

UECP_IO::~UECP_IO() {
    // The buffers go with the members, after this body: the thread must be gone.
    Stop();
}

UECP_IO_Error UECP_IO::SetParameters(const ConnectionParameters& parameters) {
    if (IsOpen()) {
        return IDS_ERR_DEVICE_ALREADY_OPEN;
    }
    CopyTimeouts(parameters);
    return IDS_ERR_OK;
}

void UECP_IO::CopyTimeouts(const ConnectionParameters& parameters) {
    connectTimeoutMs = parameters.connectTimeoutMs;
    readTimeoutMs = parameters.readTimeoutMs;
    sendTimeoutMs = parameters.sendTimeoutMs;
}

UECP_IO_Error UECP_IO::Send(const uint8_t* data, int32_t length) {
    if (!IsOpen()) {
        return IDS_ERR_DEVICE_NOT_OPEN;
    }
    if (!sendBuffer->Lock(sendTimeoutMs)) {
        return IDS_ERR_SEND_TIMEOUT;
    }
    const bool queued = sendBuffer->Write(data, length);
    sendBuffer->Unlock();
    if (!queued) {
        return IDS_ERR_SEND_BUFFER_FULL;
    }
    const TickTimer timer;
    for (;;) {
        if (!sendBuffer->Lock(sendTimeoutMs)) {
            return IDS_ERR_SEND_TIMEOUT;
        }
        const int32_t left = sendBuffer->Count();
        sendBuffer->Unlock();
        if (left == 0) {
            return IDS_ERR_OK;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (timer.ElapsedMs() >= sendTimeoutMs) {
            return IDS_ERR_SEND_TIMEOUT;
        }
    }
}

UECP_IO_Error UECP_IO::SendFrameData(const FrameData& frame) {
    return Send(frame.Data(), frame.Size());
}

void UECP_IO::ClearSendBuffer() {
    MutexLock hold(*sendBuffer);
    sendBuffer->Reset();
}

void UECP_IO::Run() {
    RaiseCurrentThreadPriority();
    while (!StopRequested()) {
        SendPump();
        ReceivePump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void UECP_IO::SendPump() {
    if (StopRequested() || !IsOpen()) {
        return;
    }
    MutexLock hold(*sendBuffer);
    int32_t remaining = sendBuffer->Count();
    while (remaining != 0 && !StopRequested()) {
        const int32_t chunk = remaining < kChunkSize ? remaining : kChunkSize;
        sendBuffer->Peek(ioBuffer, chunk);
        const int32_t written = WriteBytes(ioBuffer, chunk);
        if (written <= 0) {
            break;
        }
        HookRegistry::Instance().Notify(ioBuffer, written, IODirection::Sent);
        sendBuffer->Consume(written);
        remaining -= written;
    }
}

void UECP_IO::ReceivePump() {
    if (!IsOpen() || StopRequested()) {
        return;
    }
    for (;;) {
        const int32_t n = ReadBytes(ioBuffer, kChunkSize);
        if (n <= 0) {
            return;
        }
        HookRegistry::Instance().Notify(ioBuffer, n, IODirection::Received);
        frameBuffer->Feed(ioBuffer, n);
        if (StopRequested()) {
            return;
        }
    }
}
