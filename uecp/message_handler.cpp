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
    zeroCounterRepliesOwed = 0;
    quietBeforeNext = false;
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
    if (quietBeforeNext && !deviceEchoesCounter) {
        WaitForQuietLine();
    }
    quietBeforeNext = false;
    refusedReplies = 0;
    UECP_IO_Error result = transport->LineLost() ? IDS_ERR_LINE_LOST : SendFrame(request);
    bool acknowledged = !awaitAck;
    if (awaitAck && result == IDS_ERR_OK) {
        result = WaitForAck();
        acknowledged = IsDeviceVerdict(result);
    }
    if (request.expectAnswer && result == IDS_ERR_OK) {
        result = WaitForAnswer(request);
    }
    if (sequenceCounter == 0 && ReplyMayStillCome(result)) {
        zeroCounterRepliesOwed = (acknowledged ? 0 : 1) + (request.expectAnswer ? 1 : 0);
    }
    if (ReplyMayStillCome(result)) {
        quietBeforeNext = true;
        // Only replies with other counters came: the device may number them
        // itself and only have matched by chance so far.
        if (deviceEchoesCounter && refusedReplies > 0) {
            deviceEchoesCounter = false;
            echoesInARow = 0;
        }
    }
    if (result == IDS_ERR_LINE_LOST) {
        lineLost = true;
    }
    ++sequenceCounter;
    if (sequenceCounter == 0) {
        sequenceCounter = 1;
    }
    return result;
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

// A reply that came after its request was given up is never taken for the
// next request's: what arrives is dropped until the line has been quiet for
// the answer time-out. A device that keeps talking is given up on after a few
// rounds; the request then goes out as it would have.
void UECPMessageHandler::WaitForQuietLine() {
    const uint32_t quietMs = std::min(AnswerTimeoutMs(), kMaxQuietMs);
    const TickTimer overall;
    TickTimer quiet;
    while (overall.ElapsedMs() < quietMs * kQuietRounds && !transport->LineLost()) {
        const uint64_t mark = waitSignal.Mark();
        if (receivedFrames.TakeFirst()) {
            quiet = TickTimer();
            continue;
        }
        if (quiet.ElapsedMs() >= quietMs) {
            return;
        }
        waitSignal.SleepBeyond(mark, quiet, quietMs);
    }
}

UECP_IO_Error UECPMessageHandler::ReceiveFrame(std::unique_ptr<FrameData>& frame) {
    TickTimer timer;
    for (;;) {
        const uint64_t mark = waitSignal.Mark();
        frame = receivedFrames.TakeFirst();
        if (frame) {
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

// A reply that arrives after its request has been given up must never be taken
// for the reply to the request that waits now. A device that has echoed the
// request's counter kEchoesToTrust times in a row names the request in every
// reply, so any other counter marks a late one. Any other device is taken as
// the replies come (it may number its replies itself), except the replies
// still owed to the request with counter 0 of this connection: as many
// replies with counter 0 as it gave up waiting for are refused. For it, the
// line falling quiet after a request that went unanswered is the protection
// (WaitForQuietLine).
bool UECPMessageHandler::IsStaleReply(const FrameData& frame) {
    if (frame.sequenceCounter == sequenceCounter) {
        if (sequenceCounter != 0 && !deviceEchoesCounter &&
            ++echoesInARow >= kEchoesToTrust) {
            deviceEchoesCounter = true;
        }
        return false;
    }
    if (deviceEchoesCounter) {
        ++refusedReplies;
        return true;
    }
    echoesInARow = 0;
    if (zeroCounterRepliesOwed > 0 && frame.sequenceCounter == 0) {
        --zeroCounterRepliesOwed;
        return true;
    }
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
