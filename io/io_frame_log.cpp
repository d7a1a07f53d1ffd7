/*
 * Turns raw traffic into logged frames across two threads. On the IO thread, OnData feeds one
 * assembler per direction, with calls serialized by the registry's lock. Each completed frame is
 * queued under its queue's lock, and one Deliver call is posted per frame. On the owner thread,
 * each Deliver takes the oldest frame of its direction and passes it to LogFrame. The shared
 * Mailbox lets posted calls outlive the log.
 */
#include "io/io_frame_log.h"

IOFrameLog::IOFrameLog(OwnerThreadDispatcher& dispatcher)
    : dispatcher(dispatcher),
      mailbox(std::make_shared<Mailbox>()),
      rxAssembler(std::make_unique<AutoFrameBuffer>(this)),
      txAssembler(std::make_unique<AutoFrameBuffer>(this)) {
    mailbox->log = this;
}

IOFrameLog::~IOFrameLog() {
    Stop();
    {
        std::lock_guard<std::mutex> guard(mailbox->lock);
        // Posted Deliver calls keep the mailbox alive. Clearing the pointer under its lock makes
        // any still-pending call find no log, and it waits for a call already running.
        mailbox->log = nullptr;
    }
    rxAssembler.reset();
    txAssembler.reset();
}

void IOFrameLog::Start() {
    if (enabled) {
        return;
    }
    // Emptying the assemblers and queues before attaching keeps partial or queued frames from an
    // earlier run out of the new one.
    rxAssembler->Reset();
    txAssembler->Reset();
    rxQueue.Clear();
    txQueue.Clear();
    Attach(HookRegistry::Instance());
    enabled = true;
}

void IOFrameLog::Stop() {
    if (!enabled) {
        return;
    }
    Detach();
    enabled = false;
}

void IOFrameLog::OnData(const uint8_t* data, int length, IODirection direction) {
    if (direction == IODirection::Received) {
        rxAssembler->Feed(data, length);
    } else {
        txAssembler->Feed(data, length);
    }
}

void IOFrameLog::OnFrame(const uint8_t* frame, int length, AutoFrameBuffer* source) {
    if (source == rxAssembler.get()) {
        Queue(rxQueue, frame, length, IODirection::Received);
    } else if (source == txAssembler.get()) {
        Queue(txQueue, frame, length, IODirection::Sent);
    }
}

void IOFrameLog::Queue(FrameDataListCS& queue, const uint8_t* frame, int length,
                       IODirection direction) {
    queue.Lock();
    queue.Add(std::make_unique<FrameData>(frame, length));
    queue.Unlock();
    dispatcher.Post([box = mailbox, direction] { Deliver(box, direction); });
}

void IOFrameLog::Deliver(const std::shared_ptr<Mailbox>& box, IODirection direction) {
    std::lock_guard<std::mutex> guard(box->lock);
    if (box->log != nullptr) {
        box->log->DeliverOne(direction);
    }
}

void IOFrameLog::DeliverOne(IODirection direction) {
    FrameDataListCS& queue = direction == IODirection::Received ? rxQueue : txQueue;
    const std::unique_ptr<FrameData> frame = queue.TakeFirst();
    if (frame) {
        LogFrame(frame->Data(), frame->Size(), direction);
    }
}
