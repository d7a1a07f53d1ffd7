#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

class SimulatedTime;
class SimulatedLine;

// One end of a SimulatedLine: a UART set to a rate. A byte takes its ten bit
// times (start bit, eight data bits, stop bit) at the sender's rate, one after
// the other; it is heard only when this end listens at that same rate as its
// stop bit arrives, else it is garbage and lost, as on a real line.
class SimulatedLineEnd {
public:
    // 0: the end hears nothing (closed, or a device that is restarting).
    void SetRate(uint32_t baudRate);
    uint32_t Rate() const;

    // Forgets every byte on its way to this end (a port opened afresh).
    void DiscardInput();

    // Takes every byte at once; -1 once the line is pulled, 0 while this end
    // has no rate.
    int32_t Write(const uint8_t* bytes, int32_t length);
    // The bytes heard by now; -1 once the line is pulled.
    int32_t Read(uint8_t* buffer, int32_t maximum);

    // Bytes heard and not yet read, or the line pulled.
    bool Readable() const;
    // When the next byte on its way to this end arrives; none when none is.
    std::optional<uint64_t> NextArrivalUs() const;

private:
    friend class SimulatedLine;
    SimulatedLineEnd(SimulatedLine& line, int side) : line(line), side(side) {}

    SimulatedLine& line;
    int side;
};

// A serial line between the updater's port and a simulated device, on the
// run's simulated clock: the two UARTs, and the bytes on their way each way.
// Any thread may use either end.
class SimulatedLine {
public:
    explicit SimulatedLine(SimulatedTime& clock);
    SimulatedLine(const SimulatedLine&) = delete;
    SimulatedLine& operator=(const SimulatedLine&) = delete;

    SimulatedLineEnd& PortEnd() { return ends[0]; }
    SimulatedLineEnd& DeviceEnd() { return ends[1]; }

    // The cable is pulled: from now on both ends fail.
    void Pull();
    bool Pulled() const;

    // Microseconds a byte takes at baudRate.
    static uint64_t ByteTimeUs(uint32_t baudRate);

private:
    friend class SimulatedLineEnd;

    struct Byte {
        uint64_t arrivalUs;
        uint32_t rate;
        uint8_t value;
    };
    struct Direction {
        std::deque<Byte> onTheWay;  // in order of arrival
        std::deque<uint8_t> heard;
        uint64_t wireFreeUs = 0;
    };

    // Moves the bytes that have arrived by now to what `side` heard.
    void ArriveLocked(int side, uint64_t nowUs);

    SimulatedTime& clock;
    mutable std::mutex lock;
    SimulatedLineEnd ends[2] = {SimulatedLineEnd(*this, 0), SimulatedLineEnd(*this, 1)};
    Direction toward[2];
    uint32_t rates[2] = {0, 0};
    bool pulled = false;
};

// Makes the serial device at `devicePath` the port end of `line` for this
// process, until it is given null: a port opened at that path opens the
// simulated line instead. The path itself must still lead to something (a
// plain file serves), so that the run's device lock can be taken for it.
void AttachSimulatedLine(const std::string& devicePath, SimulatedLine* line);

// The simulated line attached at `devicePath`, or null.
SimulatedLine* SimulatedLineAt(const std::string& devicePath);
