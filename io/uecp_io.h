#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "io/auto_frame_buffer.h"
#include "io/connection_parameters.h"
#include "io/frame_data.h"
#include "io/frame_reader.h"
#include "io/io_error.h"
#include "io/io_thread.h"
#include "io/progress_signal.h"
#include "io/ring_buffer.h"
#include "platform/line_waiter.h"

// The IO engine under every transport. Other threads queue whole frames in the
// send ring and wait for them to go out; the IO thread alone reads and writes the
// transport: a send pass, a receive pass, then it sleeps until the line has bytes,
// has room while bytes wait to be sent, or another thread wakes it. Received bytes
// go through the frame assembler to the reader; every chunk in either direction is
// shown to the hook registry.
class UECP_IO : public IOThread {
public:
    static constexpr int kChunkSize = 256;

    // A line that calls itself ready while a pass moves nothing (a vanished device
    // hangs up for ever, a closed connection stays readable at its end) is left
    // alone after such a pass for a pause that doubles from 1 ms up to this; a
    // wake-up still ends the pause, and any byte moved ends the pausing.
    static constexpr uint32_t kMaxIdlePauseMs = 16;

    explicit UECP_IO(FrameReader* reader);
    ~UECP_IO() override;

    // IDS_ERR_DEVICE_ALREADY_OPEN while open; otherwise takes the three time-outs.
    virtual UECP_IO_Error SetParameters(const ConnectionParameters& parameters);

    // Stops the IO thread, then closes the port or socket. Harmless when closed.
    virtual void Close() = 0;

    // Queues the frame whole, wakes the IO thread and sleeps until it has handed
    // every byte to the transport, at most sendTimeoutMs for the lock and as long
    // again for the drain. Bytes left after a time-out stay queued.
    virtual UECP_IO_Error Send(const uint8_t* data, int32_t length);
    virtual UECP_IO_Error SendFrameData(const FrameData& frame);
    virtual void ClearSendBuffer();

    // The transport's primitives, called on the IO thread only; they never wait.
    // A negative count means that the line failed or hung up: the IO thread then
    // moves nothing more, Send returns IDS_ERR_LINE_LOST, and the reader is told.
    virtual int32_t WriteBytes(const uint8_t* bytes, int32_t length) = 0;
    virtual int32_t ReadBytes(uint8_t* buffer, int32_t maximum) = 0;

    bool IsOpen() const { return isOpen.load(std::memory_order_acquire); }
    // Whether the line failed or hung up since the transport was opened.
    bool LineLost() const { return lineLost.load(std::memory_order_acquire); }
    uint32_t ConnectTimeoutMs() const { return connectTimeoutMs; }
    uint32_t ReadTimeoutMs() const { return readTimeoutMs; }
    uint32_t SendTimeoutMs() const { return sendTimeoutMs; }

protected:
    void Run() override;
    void WakeRun() override;

    // The line the IO thread sleeps on between passes. A transport without one is
    // looked at again after every pause, as a line that moves nothing is.
    virtual LineHandle Line() const { return LineHandle(); }

    void CopyTimeouts(const ConnectionParameters& parameters);
    void SetOpen(bool open) {
        if (open) {
            lineLost.store(false, std::memory_order_release);
        }
        isOpen.store(open, std::memory_order_release);
    }

    uint32_t connectTimeoutMs = 1000;
    uint32_t readTimeoutMs = 1000;
    uint32_t sendTimeoutMs = 1000;
    std::unique_ptr<AutoFrameBuffer> frameBuffer;
    std::unique_ptr<RingBufferCS> sendBuffer;

private:
    // Each returns whether it moved a byte.
    bool SendPump(bool& bytesLeft);
    bool ReceivePump();

    // Sleeps until the next pass is due: first for pauseMs, then until the line or
    // a wake-up asks for a pass. True when the line asked; a transport without a
    // line asks as soon as the pause is over.
    bool WaitForWork(bool bytesLeft, uint32_t pauseMs);

    void MarkLineLost();

    FrameReader* reader;
    std::atomic<bool> isOpen{false};
    std::atomic<bool> lineLost{false};
    uint8_t ioBuffer[kChunkSize] = {};
    LineWaiter waiter;
    ProgressSignal sendDrained;
};
