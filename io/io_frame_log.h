#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "io/auto_frame_buffer.h"
#include "io/frame_data_list_cs.h"
#include "io/frame_reader.h"
#include "io/hook_registry.h"
#include "platform/owner_thread_dispatcher.h"

// Watches all traffic, cuts each direction back into whole frames and hands them,
// one posted call per frame, to the thread that constructed the log, where
// LogFrame receives them in the order seen on the wire. The IO threads never wait
// for that thread.
//
// Destroy the log on its owner thread (never from inside LogFrame); a class that
// implements LogFrame calls Stop in its own destructor.
class IOFrameLog : public IOHook, public FrameReader {
public:
    explicit IOFrameLog(OwnerThreadDispatcher& dispatcher);
    virtual ~IOFrameLog();

    // Empties the assemblers and queues and attaches to the process-wide registry;
    // nothing happens when already started.
    void Start();

    // Detaches; frames already queued are still delivered.
    void Stop();

    bool Enabled() const { return enabled; }

    void OnData(const uint8_t* data, int length, IODirection direction) override;
    void OnFrame(const uint8_t* frame, int length, AutoFrameBuffer* source) override;

    // One raw frame (0xFE to 0xFF, still stuffed), on the owner thread; the bytes
    // are valid during the call only.
    virtual void LogFrame(const uint8_t* frame, int length, IODirection direction) = 0;

private:
    // What the posted calls hold on to: they reach the log only while it exists.
    struct Mailbox {
        std::mutex lock;
        IOFrameLog* log = nullptr;
    };

    static void Deliver(const std::shared_ptr<Mailbox>& mailbox, IODirection direction);
    void DeliverOne(IODirection direction);
    void Queue(FrameDataListCS& queue, const uint8_t* frame, int length, IODirection direction);

    OwnerThreadDispatcher& dispatcher;
    std::shared_ptr<Mailbox> mailbox;
    bool enabled = false;
    FrameDataListCS rxQueue;
    FrameDataListCS txQueue;
    std::unique_ptr<AutoFrameBuffer> rxAssembler;
    std::unique_ptr<AutoFrameBuffer> txAssembler;
};
