#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

    // Replies in step. Every request expects its replies (acknowledgement,
    // answer); every frame that arrives pays one. A request whose wait ended
    // without them leaves them owed. For a device that has not shown that it
    // echoes, the next request goes out only once they have come or the line
    // has been quiet for the answer time-out of the request that left them
    // (a repeat that awaits no acknowledgement goes out at once). Before a
    // repeat of the same request they stay owed even then (any reply to an
    // identical request is as good as its own); before a different one they
    // are given up. A device that echoes has them given up once its counter
    // comes round to the owing request's again, or starts again on a new
    // connection. Either way a reply given up may still come and be taken for
    // a later request's, so the requests from the one that left it on are
    // unproven. A frame that arrives while nothing is owed and no request
    // waits proves that replies were out of step since the line was last
    // known quiet. Only requests made after the line has been seen quiet
    // (AwaitQuietLine), with nothing given up since, are proven.

    // Requests sent so far by this handler: the number the next one gets.
    uint64_t RequestsSent() const { return requestsSent; }
    int RepliesOwed() const { return repliesOwed; }
    // Replies were out of step from request UnprovenSince() on.
    bool RepliesOutOfStep() const { return outOfStep; }
    // Owed replies were taken as lost: from request UnprovenSince() on a reply
    // may have been taken for a later request's.
    bool RepliesUnproven() const { return unproven || outOfStep; }
    uint64_t UnprovenSince() const { return unprovenSince; }
    // With no request out: takes in what is owed, giving it up after the quiet
    // time. True when nothing is in doubt: no reply was given up and none came
    // out of step since the line was last known quiet.
    bool ProveRepliesInStep();
    // Drops whatever arrives until the line has been quiet for the answer
    // time-out (a few times that at most), then starts afresh: nothing owed,
    // nothing in doubt, the requests from the next one on watched anew. False
    // when the device did not fall quiet: the next requests stay unproven.
    bool AwaitQuietLine();
    // For a device that may not be the one seen so far.
    void ForgetOwedReplies();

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

    uint64_t requestsSent = 0;
    // The last request's message and address: a request equal to it is a repeat.
    std::vector<uint8_t> lastMessage;
    uint16_t lastAddress = 0;
    // Frames taken in by the waits of the current request.
    int framesTaken = 0;
    int repliesOwed = 0;
    // The oldest request that left replies owed, the answer time-out they had,
    // and the rate they would arrive at (0 for a line without one): a reply
    // sent at another rate makes no frame.
    uint64_t oldestOwingRequest = 0;
    uint32_t owedQuietMs = 0;
    uint32_t owedLineRate = 0;
    bool unproven = false;
    bool outOfStep = false;
    uint64_t unprovenSince = 0;
    // The first request sent after the line was last known quiet.
    uint64_t inStepSince = 0;

private:
    // The answer time-out is looked up while a wait runs, so a setter called from
    // another thread must not free the record under the reader.
    uint32_t AnswerTimeoutMs() const;
    // Before a request goes out: what came meanwhile is taken in; then, for a
    // device that does not echo, owed replies are waited for
    // (SettleOwedReplies), given up on only before a different request.
    void BringRepliesInStep(const UECPRequest& request);
    // What came while no request waited: owed replies, else proof that
    // replies were out of step.
    void TakeInWhatCame();
    // Takes in owed replies until none is owed or the line has been quiet for
    // their answer time-out; with giveUp, those still owed then count as lost.
    void SettleOwedReplies(bool giveUp);
    // Owed replies count as lost; the requests from the oldest that owes one
    // on are unproven.
    void GiveUpOwedReplies();
    void NoteOutOfStep();
    // Waits up to quietMs for a frame (less when the line goes); nullptr when
    // none came.
    std::unique_ptr<FrameData> NextFrameWithin(uint32_t quietMs);
    void CountRepliesOf(const UECPRequest& request, bool sent, UECP_IO_Error ackResult);
    static constexpr uint32_t kQuietRounds = 4;
    // The latest a device answers a request, however busy it is. Order can
    // prove which request a reply belongs to only when no reply is later than
    // this, so a line is let fall quiet at least this long before requests in
    // doubt go out again: a reply still on its way then comes during the wait.
    static constexpr uint32_t kLatestReplyMs = 3000;
    // Requests of one connection that carry the same counter (1 to 255 in
    // turn) lie this many apart.
    static constexpr uint64_t kCounterValuesInTurn = 255;

    mutable std::mutex parametersLock;

    // Wakes a request waiting for a frame: OnFrame has queued one, or a parameter
    // setter has changed the answer time-out the wait is measured against.
    ProgressSignal waitSignal;
};
