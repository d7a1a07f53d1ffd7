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
#include "io/ring_buffer.h"

// The IO engine under every transport. Other threads queue whole frames in the
// send ring and wait for them to go out; the IO thread alone reads and writes the
// transport, polling: a send pass, a receive pass, a 1 ms sleep. Received bytes go
// through the frame assembler to the reader; every chunk in either direction is
// shown to the hook registry.
class UECP_IO : public IOThread {
public:
    static constexpr int kChunkSize = 256;

    explicit UECP_IO(FrameReader* reader);
    ~UECP_IO() override;

    // IDS_ERR_DEVICE_ALREADY_OPEN while open; otherwise takes the three time-outs.
    virtual UECP_IO_Error SetParameters(const ConnectionParameters& parameters);

    // Stops the IO thread, then closes the port or socket. Harmless when closed.
    virtual void Close() = 0;

    // Queues the frame whole and waits until the IO thread has handed every byte to
    // the transport, at most sendTimeoutMs for the lock and as long again for the
    // drain. Bytes left after a time-out stay queued.
    virtual UECP_IO_Error Send(const uint8_t* data, int32_t length);
    virtual UECP_IO_Error SendFrameData(const FrameData& frame);
    virtual void ClearSendBuffer();

    // The transport's primitives, called on the IO thread only; they never wait,
    // and report errors as 0 bytes.
    virtual int32_t WriteBytes(const uint8_t* bytes, int32_t length) = 0;
    virtual int32_t ReadBytes(uint8_t* buffer, int32_t maximum) = 0;

    bool IsOpen() const { return isOpen.load(std::memory_order_acquire); }
    uint32_t ConnectTimeoutMs() const { return connectTimeoutMs; }
    uint32_t ReadTimeoutMs() const { return readTimeoutMs; }
    uint32_t SendTimeoutMs() const { return sendTimeoutMs; }

protected:
    void Run() override;
    void CopyTimeouts(const ConnectionParameters& parameters);
    void SetOpen(bool open) { isOpen.store(open, std::memory_order_release); }

    uint32_t connectTimeoutMs = 1000;
    uint32_t readTimeoutMs = 1000;
    uint32_t sendTimeoutMs = 1000;
    std::unique_ptr<AutoFrameBuffer> frameBuffer;
    std::unique_ptr<RingBufferCS> sendBuffer;

private:
    void SendPump();
    void ReceivePump();

    std::atomic<bool> isOpen{false};
    uint8_t ioBuffer[kChunkSize] = {};
};
