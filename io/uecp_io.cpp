/*
 * Send runs on a caller's thread: it queues bytes in the locked ring, wakes the IO thread, then
 * checks the ring's count and sleeps on sendDrained between checks. Run, on the IO thread,
 * alternates SendPump and ReceivePump and sleeps in WaitForWork. A failed read or write sets
 * lineLost once, which halts pumping until SetOpen(true) clears it at the next open.
 */
#include "io/uecp_io.h"

#include <algorithm>

#include "io/hook_registry.h"
#include "io/tick_timer.h"
#include "platform/thread_priority.h"

UECP_IO::UECP_IO(FrameReader* reader)
    : frameBuffer(std::make_unique<AutoFrameBuffer>(reader)),
      sendBuffer(std::make_unique<RingBufferCS>()),
      reader(reader) {}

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
    if (LineLost()) {
        return IDS_ERR_LINE_LOST;
    }
    if (!sendBuffer->Lock(sendTimeoutMs)) {
        return IDS_ERR_SEND_TIMEOUT;
    }
    // A frame larger than the room left by frames still queued gets SEND_BUFFER_FULL, and none of
    // its bytes are queued.
    const bool queued = sendBuffer->Write(data, length);
    sendBuffer->Unlock();
    if (!queued) {
        return IDS_ERR_SEND_BUFFER_FULL;
    }
    waiter.Wake();
    const TickTimer timer;
    for (;;) {
        // The mark is taken before the count is read, so any drain notified after that read lies
        // beyond the mark that SleepBeyond waits past.
        const uint64_t mark = sendDrained.Mark();
        if (!sendBuffer->Lock(sendTimeoutMs)) {
            return IDS_ERR_SEND_TIMEOUT;
        }
        const int32_t left = sendBuffer->Count();
        sendBuffer->Unlock();
        if (left == 0) {
            return IDS_ERR_OK;
        }
        if (LineLost()) {
            return IDS_ERR_LINE_LOST;
        }
        if (timer.ElapsedMs() >= sendTimeoutMs) {
            return IDS_ERR_SEND_TIMEOUT;
        }
        sendDrained.SleepBeyond(mark, timer, sendTimeoutMs);
    }
}

UECP_IO_Error UECP_IO::SendFrameData(const FrameData& frame) {
    return Send(frame.Data(), frame.Size());
}

void UECP_IO::ClearSendBuffer() {
    bool hadBytes = false;
    {
        MutexLock hold(*sendBuffer);
        hadBytes = sendBuffer->Count() != 0;
        sendBuffer->Reset();
    }
    // The IO thread stops waiting for room it no longer needs. With nothing
    // queued it waits for none, and a wake-up would only cost a pass.
    if (hadBytes) {
        waiter.Wake();
    }
}

void UECP_IO::WakeRun() {
    waiter.Wake();
}

// The line is gone for good: nothing more is read or written until the owner
// closes the transport. Whoever waits for the send or for a frame is told now.
void UECP_IO::MarkLineLost() {
    // The exchange lets only the first failure notify: a read and a write that both fail tell the
    // reader once.
    if (lineLost.exchange(true, std::memory_order_acq_rel)) {
        return;
    }
    sendDrained.Notify();
    if (reader != nullptr) {
        reader->OnLineLost();
    }
}

void UECP_IO::Run() {
    RaiseCurrentThreadPriority();
    // Grows while the line asks for passes that move nothing; the first byte moved
    // ends it.
    uint32_t pauseMs = 0;
    // True when the last wait ended because the line called itself ready; only then does a pass
    // that moved nothing count as idle and earn a pause.
    bool lineAsked = false;
    while (!StopRequested()) {
        if (LineLost()) {
            waiter.Wait(LineHandle(), false, LineWaiter::kNoTimeLimit);
            continue;
        }
        bool bytesLeft = false;
        const bool sent = SendPump(bytesLeft);
        const bool received = ReceivePump();
        bool pause = false;
        if (sent || received) {
            pauseMs = 0;
        } else if (lineAsked) {
            // Doubling from 0 is clamped up to 1, so successive idle pauses are 1, 2, 4, 8, 16,
            // 16, ... ms.
            pauseMs = std::clamp<uint32_t>(pauseMs * 2, 1, kMaxIdlePauseMs);
            pause = true;
        }
        lineAsked = WaitForWork(bytesLeft, pause ? pauseMs : 0);
    }
}

bool UECP_IO::WaitForWork(bool bytesLeft, uint32_t pauseMs) {
    // A wake-up during the pause skips the line wait and returns false, so the next pass runs at
    // once and does not count as the line asking.
    if (pauseMs > 0 && waiter.Wait(LineHandle(), false, static_cast<int32_t>(pauseMs)).woken) {
        return false;
    }
    const LineHandle line = Line();
    if (line.Empty()) {
        // With no line there is nothing to sleep on, so this returns true, and such a transport is
        // polled after pauses of at most 16 ms.
        return true;
    }
    return waiter.Wait(line, bytesLeft, LineWaiter::kNoTimeLimit).lineReady;
}

bool UECP_IO::SendPump(bool& bytesLeft) {
    bytesLeft = false;
    if (StopRequested() || !IsOpen()) {
        return false;
    }
    bool sent = false;
    {
        // The lock is held across the writes, so ClearSendBuffer cannot reset the ring between
        // Peek and Consume.
        MutexLock hold(*sendBuffer);
        int32_t remaining = sendBuffer->Count();
        while (remaining != 0 && !StopRequested()) {
            const int32_t chunk = remaining < kChunkSize ? remaining : kChunkSize;
            sendBuffer->Peek(ioBuffer, chunk);
            const int32_t written = WriteBytes(ioBuffer, chunk);
            if (written < 0) {
                MarkLineLost();
            }
            if (written <= 0) {
                break;
            }
            HookRegistry::Instance().Notify(ioBuffer, written, IODirection::Sent);
            // Only the bytes written are consumed: with 256 queued and 100 written, the next loop
            // peeks the other 156 from the new read position.
            sendBuffer->Consume(written);
            remaining -= written;
            sent = true;
        }
        bytesLeft = remaining != 0;
    }
    if (sent && !bytesLeft) {
        sendDrained.Notify();
    }
    return sent;
}

bool UECP_IO::ReceivePump() {
    if (!IsOpen() || StopRequested()) {
        return false;
    }
    bool received = false;
    for (;;) {
        const int32_t n = ReadBytes(ioBuffer, kChunkSize);
        if (n < 0) {
            MarkLineLost();
        }
        if (n <= 0) {
            return received;
        }
        HookRegistry::Instance().Notify(ioBuffer, n, IODirection::Received);
        frameBuffer->Feed(ioBuffer, n);
        received = true;
        // Reads repeat until the transport returns nothing, so one pass takes in every byte that
        // is ready.
        if (StopRequested()) {
            return received;
        }
    }
}
