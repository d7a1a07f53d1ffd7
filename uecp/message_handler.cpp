#include "uecp/message_handler.h"

#include <algorithm>

#include "io/rfc2217_uecp_io.h"
#include "io/serial_uecp_io.h"
#include "io/tcp_uecp_io.h"
#include "io/tick_timer.h"
#include "platform/remote_line_address.h"
#include "uecp/error_codes.h"
#include "uecp/uecp_frame.h"

namespace {

constexpr int kAnswerCommandIndex = 4;

template <typename Record>
OwnedConnectionParameters Own(std::unique_ptr<Record> record) {
    return OwnedConnectionParameters(
        record.release(), ConnectionParametersDeleter{
                              [](ConnectionParameters* p) { delete static_cast<Record*>(p); }});
}

// Results after which a reply to the request may still be on its way.
bool ReplyMayStillCome(UECP_IO_Error result) {
    return result == IDS_ERR_SEND_TIMEOUT || result == IDS_ERR_READ_TIMEOUT ||
           result == IDS_ERR_CRC || result == IDS_ERR_NO_ACK || result == IDS_ERR_NO_ANSWER;
}

bool IsDeviceVerdict(UECP_IO_Error result) {
    return result == IDS_ERR_OK || result >= IDS_ERR_NACK_UNDEFINED;
}

}  // namespace

UECPMessageHandler::UECPMessageHandler() = default;

UECPMessageHandler::~UECPMessageHandler() {
    Close();
}

void UECPMessageHandler::OnFrame(const uint8_t* frame, int length, AutoFrameBuffer*) {
    std::unique_ptr<FrameData> decoded = DecodeFrame(frame, length);
    if (!decoded) {
        return;
    }
    MutexLock lock(receivedFrames);
    while (receivedFrames.Count() >= kMaxQueuedFrames) {
        receivedFrames.RemoveFirst(true);
    }
    receivedFrames.Add(std::move(decoded));
    waitSignal.Notify();
}

void UECPMessageHandler::OnLineLost() {
    waitSignal.Notify();
}

void UECPMessageHandler::ClearReceivedFrames() {
    receivedFrames.Clear();
}

UECP_IO_Error UECPMessageHandler::ReadIdentification(std::string&, uint16_t) {
    return IDS_ERR_NOT_SUPPORTED;
}

UECP_IO_Error UECPMessageHandler::ReadDeviceInfo(DeviceInfo&, uint16_t) {
    return IDS_ERR_NOT_SUPPORTED;
}

UECP_IO_Error UECPMessageHandler::ReadWord(uint16_t&, uint16_t) {
    return IDS_ERR_NOT_SUPPORTED;
}

UECP_IO_Error UECPMessageHandler::WriteRecord(const ByteBuffer&, uint16_t) {
    return IDS_ERR_NOT_SUPPORTED;
}

void UECPMessageHandler::SetSerialParameters(const SerialConnectionParameters& p) {
    auto copy = std::make_unique<SerialConnectionParameters>();
    copy->connectTimeoutMs = p.connectTimeoutMs;
    copy->readTimeoutMs = p.readTimeoutMs;
    copy->sendTimeoutMs = p.sendTimeoutMs;
    copy->comPort = p.comPort;
    copy->lineSettings = p.lineSettings;
    OwnedConnectionParameters owned = Own(std::move(copy));
    std::lock_guard<std::mutex> lock(parametersLock);
    parameters.swap(owned);
    waitSignal.Notify();
}

void UECPMessageHandler::SetTcpParameters(const TcpConnectionParameters& p) {
    auto copy = std::make_unique<TcpConnectionParameters>();
    copy->connectTimeoutMs = p.connectTimeoutMs;
    copy->readTimeoutMs = p.readTimeoutMs;
    copy->sendTimeoutMs = p.sendTimeoutMs;
    copy->SetHost(p.host);
    copy->ipAddress = p.ipAddress;
    copy->port = p.port;
    OwnedConnectionParameters owned = Own(std::move(copy));
    std::lock_guard<std::mutex> lock(parametersLock);
    parameters.swap(owned);
    waitSignal.Notify();
}

UECP_IO_Error UECPMessageHandler::Open() {
    if (transport) {
        return IDS_ERR_DEVICE_ALREADY_OPEN;
    }
    lastOpenResult = SerialOpenResult{};
    lastOpenNote.clear();
    remoteRoundTripMs = 0;
    sequenceCounter = 0;
    lineLost = false;
    ClearReceivedFrames();

    // The transport is opened from a private copy, so the open (which pauses on a
    // serial line) does not hold the parameter lock.
    std::unique_ptr<SerialConnectionParameters> serial;
    std::unique_ptr<TcpConnectionParameters> tcp;
    {
        std::lock_guard<std::mutex> lock(parametersLock);
        if (!parameters) {
            return IDS_ERR_OPEN_PARAMS_NOT_SET;
        }
        switch (parameters->type) {
            case TransportType::Serial:
                serial = std::make_unique<SerialConnectionParameters>(
                    static_cast<const SerialConnectionParameters&>(*parameters));
                break;
            case TransportType::Tcp:
                tcp = std::make_unique<TcpConnectionParameters>(
                    static_cast<const TcpConnectionParameters&>(*parameters));
                break;
            default:
                return IDS_ERR_NOT_SUPPORTED;
        }
    }
    // Replies owed at another rate can never make a frame on this connection.
    const uint32_t lineRate = serial ? serial->lineSettings.BaudRate() : 0;
    if (lineRate != owedLineRate) {
        repliesOwed = 0;
        owedLineRate = lineRate;
    }
    // The counter starts again at 0, so a device that echoes it may send a
    // reply still owed with a counter that this connection's requests carry.
    if (deviceEchoesCounter && repliesOwed > 0) {
        GiveUpOwedReplies();
    }

    std::unique_ptr<UECP_IO> opened;
    UECP_IO_Error result = IDS_ERR_OK;
    // A COM number may stand for a serial line at a device server.
    const std::string remote = serial ? RemoteLineOfComPort(serial->comPort) : std::string();
    if (!remote.empty()) {
        const std::optional<RemoteLineAddress> address = ParseRemoteLineAddress(remote);
        if (!address) {
            lastOpenResult = SerialOpenResult{SerialOpenStatus::kNoSuchDevice, 0, remote};
            return IDS_ERR_CONNECT;
        }
        auto io = std::make_unique<RFC2217_UECP_IO>(this);
        result = io->Open(*serial, *address, runRemoteLine);
        lastOpenResult = io->LastOpenResult();
        lastOpenNote = io->NegotiationNote();
        remoteRoundTripMs = result == IDS_ERR_OK ? io->RoundTripMs() : 0;
        opened = std::move(io);
    } else if (serial) {
        auto io = std::make_unique<Serial_UECP_IO>(this);
        result = io->Open(*serial);
        lastOpenResult = io->LastOpenResult();
        opened = std::move(io);
    } else {
        auto io = std::make_unique<TCP_UECP_IO>(this);
        result = io->Open(*tcp);
        opened = std::move(io);
    }
    if (result != IDS_ERR_OK) {
        opened->Close();
        return result;
    }
    transport = std::move(opened);
    return IDS_ERR_OK;
}

void UECPMessageHandler::Close() {
    if (const auto* remote = dynamic_cast<const RFC2217_UECP_IO*>(transport.get());
        remote != nullptr && remote->LineLost()) {
        lostRemoteLine = remote->LastOpenResult().devicePath;
    }
    if (transport) {
        transport->Close();
        transport.reset();
    }
}

UECP_IO_Error UECPMessageHandler::SendRequest(UECPRequest& request) {
    if (!transport) {
        return IDS_ERR_DEVICE_NOT_OPEN;
    }
    MutexLock lock(*this);
    BringRepliesInStep(request);
    refusedReplies = 0;
    framesTaken = 0;
    UECP_IO_Error result = transport->LineLost() ? IDS_ERR_LINE_LOST : SendFrame(request);
    // A frame that could not be built never left.
    const bool sent = result != IDS_ERR_LINE_LOST && result != IDS_ERR_INVALID_PARAMETER;
    UECP_IO_Error ackResult = IDS_ERR_OK;
    if (awaitAck && result == IDS_ERR_OK) {
        result = WaitForAck();
        ackResult = result;
    }
    if (request.expectAnswer && result == IDS_ERR_OK) {
        result = WaitForAnswer(request);
    }
    CountRepliesOf(request, sent, ackResult);
    // Only replies with other counters came: the device may number them
    // itself and only have matched by chance so far.
    if (ReplyMayStillCome(result) && deviceEchoesCounter && refusedReplies > 0) {
        deviceEchoesCounter = false;
        echoesInARow = 0;
    }
    if (result == IDS_ERR_LINE_LOST) {
        lineLost = true;
    }
    ++requestsSent;
    ++sequenceCounter;
    if (sequenceCounter == 0) {
        sequenceCounter = 1;
    }
    return result;
}

// The replies a request expects: its acknowledgement, and its answer unless
// the device refused the request (then no answer follows). What its waits
// took in pays for them, and for replies owed before; a frame beyond those
// was one that no request waited for.
void UECPMessageHandler::CountRepliesOf(const UECPRequest& request, bool sent,
                                        UECP_IO_Error ackResult) {
    int expected = 0;
    if (sent) {
        expected += awaitAck ? 1 : 0;
        const bool refused = awaitAck && ackResult != IDS_ERR_OK && IsDeviceVerdict(ackResult);
        expected += request.expectAnswer && !refused ? 1 : 0;
    }
    const int owedBefore = repliesOwed;
    const int balance = repliesOwed + expected - framesTaken;
    // More frames than were owed and expected: one came that no request waited for.
    if (balance < 0 && !deviceEchoesCounter) {
        NoteOutOfStep();
    }
    repliesOwed = std::max(0, balance);
    if (repliesOwed > 0) {
        if (owedBefore == 0) {
            oldestOwingRequest = requestsSent;
            owedQuietMs = 0;
        }
        owedQuietMs = std::max(owedQuietMs, AnswerTimeoutMs());
    }
    lastMessage.assign(request.message, request.message + std::clamp(request.length, 0, 255));
    lastAddress = request.address;
}

void UECPMessageHandler::TakeInWhatCame() {
    while (std::unique_ptr<FrameData> frame = receivedFrames.TakeFirst()) {
        if (repliesOwed > 0) {
            --repliesOwed;
        } else if (!deviceEchoesCounter) {
            NoteOutOfStep();
        }
    }
}

void UECPMessageHandler::BringRepliesInStep(const UECPRequest& request) {
    TakeInWhatCame();
    const bool repeat = request.address == lastAddress &&
                        std::equal(lastMessage.begin(), lastMessage.end(), request.message,
                                   request.message + std::clamp(request.length, 0, 255));
    // Only an acknowledgement (a verdict) of an earlier attempt could be taken
    // for a repeat's own to its harm; an answer to an identical request says
    // what the repeat's would.
    if (repliesOwed > 0 && !deviceEchoesCounter && (!repeat || awaitAck)) {
        SettleOwedReplies(!repeat);
    }
    // A device that echoes names the request in its replies only until the
    // counter comes round again: from then on a reply still owed carries the
    // counter of the request going out.
    if (repliesOwed > 0 && deviceEchoesCounter &&
        requestsSent - oldestOwingRequest >= kCounterValuesInTurn) {
        GiveUpOwedReplies();
    }
}

void UECPMessageHandler::SettleOwedReplies(bool giveUp) {
    while (repliesOwed > 0) {
        if (!NextFrameWithin(owedQuietMs)) {
            if (!giveUp) {
                return;
            }
            GiveUpOwedReplies();
            return;
        }
        --repliesOwed;
    }
}

// Lost on the line, or later than the line was watched for: if one comes after
// all, a later request may take it.
void UECPMessageHandler::GiveUpOwedReplies() {
    if (!RepliesUnproven()) {
        unproven = true;
        unprovenSince = std::max(oldestOwingRequest, inStepSince);
    }
    repliesOwed = 0;
}

void UECPMessageHandler::NoteOutOfStep() {
    if (!RepliesUnproven()) {
        // Nothing was given up on: any request since the line was last known
        // quiet may have taken another's reply.
        unprovenSince = inStepSince;
    }
    outOfStep = true;
}

std::unique_ptr<FrameData> UECPMessageHandler::NextFrameWithin(uint32_t quietMs) {
    const TickTimer quiet;
    for (;;) {
        const uint64_t mark = waitSignal.Mark();
        if (std::unique_ptr<FrameData> frame = receivedFrames.TakeFirst()) {
            return frame;
        }
        if (quiet.ElapsedMs() >= quietMs || transport->LineLost()) {
            return nullptr;
        }
        waitSignal.SleepBeyond(mark, quiet, quietMs);
    }
}

bool UECPMessageHandler::ProveRepliesInStep() {
    if (transport) {
        MutexLock lock(*this);
        TakeInWhatCame();
        SettleOwedReplies(true);
    }
    return !RepliesUnproven();
}

bool UECPMessageHandler::AwaitQuietLine() {
    bool quiet = true;
    if (transport) {
        // A device that never stops talking is given up on after a few rounds.
        MutexLock lock(*this);
        const uint32_t quietMs = std::max({AnswerTimeoutMs(), owedQuietMs, kLatestReplyMs});
        const TickTimer overall;
        while (NextFrameWithin(quietMs)) {
            if (overall.ElapsedMs() >= quietMs * kQuietRounds) {
                quiet = false;
                break;
            }
        }
    }
    repliesOwed = 0;
    outOfStep = false;
    unproven = !quiet;
    unprovenSince = requestsSent;
    inStepSince = requestsSent;
    return quiet;
}

void UECPMessageHandler::ForgetOwedReplies() {
    repliesOwed = 0;
    outOfStep = false;
    unproven = false;
    unprovenSince = 0;
    inStepSince = 0;
}

UECP_IO_Error UECPMessageHandler::SendFrame(UECPRequest& request) {
    uint8_t frame[kMaxStuffedFrameLength];
    int frameLength = 0;
    // A length the frame cannot carry is refused rather than sent with a wrong MFL.
    if (!BuildFrame(request, sequenceCounter, frame, frameLength)) {
        return IDS_ERR_INVALID_PARAMETER;
    }
    transport->ClearSendBuffer();
    receivedFrames.Clear();
    return transport->Send(frame, frameLength);
}

uint32_t UECPMessageHandler::AnswerTimeoutMs() const {
    std::lock_guard<std::mutex> lock(parametersLock);
    return parameters ? parameters->readTimeoutMs + remoteRoundTripMs : 0;
}

UECP_IO_Error UECPMessageHandler::ReceiveFrame(std::unique_ptr<FrameData>& frame) {
    TickTimer timer;
    for (;;) {
        const uint64_t mark = waitSignal.Mark();
        frame = receivedFrames.TakeFirst();
        if (frame) {
            ++framesTaken;
            break;
        }
        if (transport->LineLost()) {
            return IDS_ERR_LINE_LOST;
        }
        const uint32_t timeoutMs = AnswerTimeoutMs();
        if (timer.ElapsedMs() >= timeoutMs) {
            return IDS_ERR_READ_TIMEOUT;
        }
        waitSignal.SleepBeyond(mark, timer, timeoutMs);
    }
    if (!frame->valid) {
        frame.reset();
        return IDS_ERR_CRC;
    }
    return IDS_ERR_OK;
}

// A device that has echoed the request's counter kEchoesToTrust times in a
// row names the request in every reply, so any other counter marks a reply to
// an earlier request. Any other device's replies are taken as they come: for
// it, no different request goes out while replies are owed
// (BringRepliesInStep).
bool UECPMessageHandler::IsStaleReply(const FrameData& frame) {
    if (frame.sequenceCounter == sequenceCounter) {
        if (sequenceCounter != 0 && !deviceEchoesCounter && ++echoesInARow >= kEchoesToTrust) {
            deviceEchoesCounter = true;
        }
        return false;
    }
    if (deviceEchoesCounter) {
        ++refusedReplies;
        return true;
    }
    echoesInARow = 0;
    return false;
}

UECP_IO_Error UECPMessageHandler::WaitForAck() {
    TickTimer timer;
    for (;;) {
        std::unique_ptr<FrameData> frame;
        const UECP_IO_Error result = ReceiveFrame(frame);
        if (result != IDS_ERR_OK) {
            return result;
        }
        // Neither a late reply to an earlier request nor a frame too short to
        // carry an element code and a response code is this request's
        // acknowledgement.
        if (!IsStaleReply(*frame) && frame->Size() >= 2 &&
            frame->Data()[0] == kAcknowledgementElement) {
            const uint8_t code = frame->Data()[1];
            return code == 0 ? IDS_ERR_OK : MapAckCode(code);
        }
        if (timer.ElapsedMs() >= AnswerTimeoutMs()) {
            return IDS_ERR_NO_ACK;
        }
    }
}

UECP_IO_Error UECPMessageHandler::WaitForAnswer(UECPRequest& request) {
    TickTimer timer;
    for (;;) {
        std::unique_ptr<FrameData> frame;
        const UECP_IO_Error result = ReceiveFrame(frame);
        if (result != IDS_ERR_OK) {
            return result;
        }
        const int size = frame->Size();
        const uint8_t* bytes = frame->Data();
        const bool matches =
            !IsStaleReply(*frame) && size >= 1 && bytes[0] == request.answerElementCode &&
            (request.answerCommand == 0 ||
             (size > kAnswerCommandIndex && bytes[kAnswerCommandIndex] == request.answerCommand));
        if (matches) {
            request.answer = std::move(frame);
            return IDS_ERR_OK;
        }
        if (timer.ElapsedMs() >= AnswerTimeoutMs()) {
            return IDS_ERR_NO_ANSWER;
        }
    }
}
