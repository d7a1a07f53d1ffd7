#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "io/auto_frame_buffer.h"
#include "io/byte_buffer.h"
#include "io/connection_parameters.h"
#include "io/frame_data.h"
#include "io/frame_data_list_cs.h"
#include "io/frame_reader.h"
#include "io/io_error.h"
#include "io/mutex.h"
#include "io/progress_signal.h"
#include "io/uecp_io.h"
#include "platform/serial_open_result.h"
#include "uecp/uecp_request.h"

struct DeviceInfo;
class RFC2217_Connection;

// The parameter records have no virtual destructor, so the owner of a record held
// through its base type must remember how to delete the concrete record.
struct ConnectionParametersDeleter {
    void (*destroy)(ConnectionParameters*) = nullptr;
    void operator()(ConnectionParameters* p) const { destroy(p); }
};
using OwnedConnectionParameters =
    std::unique_ptr<ConnectionParameters, ConnectionParametersDeleter>;

// Request/answer layer between the update controller and a transport. It owns the
// connection parameters and, while open, the transport, whose IO thread hands every
// received frame to OnFrame. One exchange (send, acknowledgement, answer) runs under
// the handler's own lock; the received-frame queue has a lock of its own, so the IO
// thread never waits for a request in progress.
class UECPMessageHandler : public FrameReader, public Mutex {
public:
    // The queue keeps the newest frames when nobody collects them.
    static constexpr int kMaxQueuedFrames = 32;

    UECPMessageHandler();
    // A derived class calls Close in its own destructor: until Close has stopped
    // the transport, its IO thread calls OnFrame through this object.
    virtual ~UECPMessageHandler();

    UECPMessageHandler(const UECPMessageHandler&) = delete;
    UECPMessageHandler& operator=(const UECPMessageHandler&) = delete;

    void OnFrame(const uint8_t* frame, int length, AutoFrameBuffer* source) override;
    void OnLineLost() override;

    // A device counts as echoing the request's sequence counter once this many
    // replies in a row have carried the counter of the request they answered,
    // that counter not being 0.
    static constexpr int kEchoesToTrust = 2;

    virtual void ClearReceivedFrames();
    virtual UECP_IO_Error ReadIdentification(std::string& identification, uint16_t address);
    virtual UECP_IO_Error ReadDeviceInfo(DeviceInfo& info, uint16_t address);
    virtual UECP_IO_Error ReadWord(uint16_t& value, uint16_t address);
    virtual UECP_IO_Error WriteRecord(const ByteBuffer& record, uint16_t address);

    void SetSerialParameters(const SerialConnectionParameters& p);
    void SetTcpParameters(const TcpConnectionParameters& p);

    // The connection that a remote serial line's transports are opened on
    // (kept by the caller, for a whole run); without one, each open of a
    // remote line connects anew and its close ends the connection.
    void UseRemoteLine(RFC2217_Connection* line) { runRemoteLine = line; }

    UECP_IO_Error Open();
    void Close();
    bool IsOpen() const { return transport != nullptr; }
    // Why the latest Open could not open its serial port, kept from the transport
    // it tried; kOk when the port opened or the transport was not a serial one.
    const SerialOpenResult& LastOpenResult() const { return lastOpenResult; }
    // For a remote serial line (RFC 2217): the latest Open's endpoint and what
    // its device server agreed to or refused, as one line for the update log;
    // empty for a local port.
    const std::string& LastOpenNote() const { return lastOpenNote; }
    // The endpoint of a remote line whose connection ended or failed while it
    // was open, since the last ForgetLostRemoteLine; empty when none did.
    const std::string& LostRemoteLine() const { return lostRemoteLine; }
    void ForgetLostRemoteLine() { lostRemoteLine.clear(); }

    UECP_IO_Error SendRequest(UECPRequest& request);

    bool AwaitAck() const { return awaitAck; }
    void SetAwaitAck(bool value) { awaitAck = value; }

    // Whether the device has shown that it echoes the request's sequence
    // counter in its replies (kEchoesToTrust replies in a row, on this
    // connection or an earlier one). Kept across Close and Open, since the
    // counter starts again at 0 on every connection and a late reply may arrive
    // on the next one. A device that numbers its replies itself is never taken
    // for one for long: a request that gets only replies with other counters
    // ends the trust.
    bool DeviceEchoesSequenceCounter() const { return deviceEchoesCounter; }
    // For a device that may not be the one seen so far.
    void ForgetSequenceCounterEcho() {
        deviceEchoesCounter = false;
        echoesInARow = 0;
    }
    // Whether the line of the current (or the last) connection failed or hung up.
    bool LineLost() const { return lineLost; }

protected:
    UECP_IO_Error SendFrame(UECPRequest& request);
    UECP_IO_Error ReceiveFrame(std::unique_ptr<FrameData>& frame);
    UECP_IO_Error WaitForAck();
    UECP_IO_Error WaitForAnswer(UECPRequest& request);
    // True for a reply to an earlier request; notes a device that echoes.
    bool IsStaleReply(const FrameData& frame);

    FrameDataListCS receivedFrames;
    OwnedConnectionParameters parameters;
    std::unique_ptr<UECP_IO> transport;
    SerialOpenResult lastOpenResult;
    std::string lastOpenNote;
    std::string lostRemoteLine;
    RFC2217_Connection* runRemoteLine = nullptr;
    // An answer over a remote line comes this much later than over a cable
    // (the round trip its device server took to confirm the line settings), so
    // every answer wait of a request is this much longer there.
    uint32_t remoteRoundTripMs = 0;
    uint8_t sequenceCounter = 0;
    bool awaitAck = true;
    bool deviceEchoesCounter = false;
    int echoesInARow = 0;
    // Replies refused as late during the current request.
    int refusedReplies = 0;
    bool lineLost = false;
    // The last request's reply may still come: before the next request, while
    // the device has not shown that it echoes, the line must fall quiet.
    bool quietBeforeNext = false;
    // Replies (acknowledgement, answer) that the request with counter 0 of this
    // connection gave up waiting for: while the device has not shown that it
    // echoes, a reply with counter 0 may be one of them.
    int zeroCounterRepliesOwed = 0;

private:
    // The answer time-out is looked up while a wait runs, so a setter called from
    // another thread must not free the record under the reader.
    uint32_t AnswerTimeoutMs() const;
    // Discards what arrives until the line has been quiet for the answer
    // time-out (at most kMaxQuietMs), for kQuietRounds times that at most.
    void WaitForQuietLine();
    static constexpr int kQuietRounds = 4;
    static constexpr uint32_t kMaxQuietMs = 1000;

    mutable std::mutex parametersLock;

    // Wakes a request waiting for a frame: OnFrame has queued one, or a parameter
    // setter has changed the answer time-out the wait is measured against.
    ProgressSignal waitSignal;
};
