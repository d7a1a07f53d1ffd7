// The message handler's intake of received frames (the IO thread's OnFrame through
// the frame assembler) and its acknowledgement and answer waits, driven by a
// program read from the input. The millisecond clock stands still, so a wait ends
// only by what it takes from the queue; a frame with a damaged CRC queued just
// before each wait makes sure it does end.
//
// Program, one operation per byte (its value modulo 4):
//   0 L      feed the next L + 1 input bytes to the assembler as wire bytes
//   1        wait for an acknowledgement
//   2 E C    wait for an answer with element code E and command C
//   3 L      feed a correctly built frame whose message is the next L % 32 + 1 bytes
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "io/auto_frame_buffer.h"
#include "io/connection_parameters.h"
#include "io/io_error.h"
#include "platform/monotonic_clock.h"
#include "tests/fuzz/fuzz_check.h"
#include "uecp/message_handler.h"
#include "uecp/uecp_frame.h"
#include "uecp/uecp_request.h"

namespace {

class IntakeHandler : public UECPMessageHandler {
public:
    using UECPMessageHandler::WaitForAck;
    using UECPMessageHandler::WaitForAnswer;

    int Queued() {
        MutexLock hold(receivedFrames);
        return receivedFrames.Count();
    }
};

class Program {
public:
    Program(const uint8_t* data, std::size_t size) : data(data), size(size) {}

    bool Done() const { return at >= size; }
    uint8_t Next() { return at < size ? data[at++] : 0; }

    // Up to `count` bytes from the program; fewer at its end.
    std::size_t Take(std::size_t count, const uint8_t*& bytes) {
        bytes = data + at;
        const std::size_t taken = std::min(count, size - at);
        at += taken;
        return taken;
    }

private:
    const uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
};

void FeedBuilt(AutoFrameBuffer& assembler, const uint8_t* message, std::size_t length) {
    UECPRequest request{};
    request.length = static_cast<int>(length);
    std::memcpy(request.message, message, length);
    uint8_t wire[kMaxStuffedFrameLength];
    int wireLength = 0;
    FUZZ_CHECK(BuildFrame(request, 1, wire, wireLength));
    assembler.Feed(wire, wireLength);
}

// A positive acknowledgement whose CRC does not match: it ends any wait with a
// CRC error.
void FeedDamagedFrame(AutoFrameBuffer& assembler) {
    uint8_t frame[] = {kFrameStart, 0x00, 0x00, 0x00, 0x02, 0x18, 0x00, 0x00, 0x00, kFrameStop};
    const uint16_t damaged = static_cast<uint16_t>(UECPCrc16(frame + 1, 6) ^ 0x0101);
    frame[7] = static_cast<uint8_t>(damaged >> 8);
    frame[8] = static_cast<uint8_t>(damaged & 0xFF);
    uint8_t wire[2 * sizeof frame];
    int wireLength = 0;
    StuffFrame(frame, static_cast<int>(sizeof frame), wire, wireLength);
    FUZZ_CHECK(!DecodeFrame(wire, wireLength)->valid);
    assembler.Feed(wire, wireLength);
}

bool IsAckResult(int result) {
    return result == IDS_ERR_OK || result == IDS_ERR_CRC ||
           (result >= IDS_ERR_NACK_UNDEFINED && result <= IDS_ERR_NACK_13 + 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static ScopedMillisecondClockOverride clock(0xFFFFFF00u);

    IntakeHandler handler;
    SerialConnectionParameters parameters;
    parameters.readTimeoutMs = 500;
    handler.SetSerialParameters(parameters);
    AutoFrameBuffer assembler(&handler);

    Program program(data, size);
    while (!program.Done()) {
        switch (program.Next() % 4) {
            case 0: {
                const uint8_t* bytes = nullptr;
                const std::size_t length = program.Take(program.Next() + 1u, bytes);
                assembler.Feed(bytes, static_cast<int32_t>(length));
                break;
            }
            case 1: {
                FeedDamagedFrame(assembler);
                const int result = handler.WaitForAck();
                FUZZ_CHECK(IsAckResult(result));
                break;
            }
            case 2: {
                UECPRequest request{};
                request.expectAnswer = true;
                request.answerElementCode = program.Next();
                request.answerCommand = program.Next();
                FeedDamagedFrame(assembler);
                const int result = handler.WaitForAnswer(request);
                FUZZ_CHECK(result == IDS_ERR_OK || result == IDS_ERR_CRC);
                FUZZ_CHECK((result == IDS_ERR_OK) == (request.answer != nullptr));
                if (request.answer) {
                    const FrameData& answer = *request.answer;
                    FUZZ_CHECK(answer.valid && answer.Size() >= 1);
                    FUZZ_CHECK(answer.Data()[0] == request.answerElementCode);
                    FUZZ_CHECK(request.answerCommand == 0 ||
                               (answer.Size() > 4 && answer.Data()[4] == request.answerCommand));
                }
                break;
            }
            default: {
                const uint8_t* bytes = nullptr;
                const std::size_t length = program.Take(program.Next() % 32u + 1u, bytes);
                FeedBuilt(assembler, bytes, length);
                break;
            }
        }
        FUZZ_CHECK(handler.Queued() <= UECPMessageHandler::kMaxQueuedFrames);
    }
    return 0;
}
