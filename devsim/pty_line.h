#pragma once

#include <memory>
#include <string>

#include "devsim/device_line.h"

// The device behind a pseudo-terminal: the program under test opens the slave
// (through the symlink) as if it were a serial port, the device holds the
// master. The slave's line settings are read through the master, so the device
// knows the rate the other side set.
class PtyLine : public DeviceLine {
public:
    // Creates the pseudo-terminal, sets its resting line settings (raw, 8N1,
    // initialRate) and points link at the slave. An existing symlink at link is
    // replaced; any other file there is an error. Null with error set on failure.
    static std::unique_ptr<PtyLine> Create(const std::string& link, int initialRate,
                                           std::string& error);
    ~PtyLine() override;

    void AddPollFds(std::vector<pollfd>& fds, bool wantWrite) override;
    void Service(const pollfd* first, std::vector<ReceivedChunk>& received) override;
    int PollIntervalMs() const override;
    bool PeerPresent() const override { return !hungUp; }
    int Write(const uint8_t* bytes, int length) override;
    std::string ReadyText() const override { return "pty=" + slavePath; }

    // The baud rate of the slave's current settings; -1 when it is not a
    // standard rate.
    int CurrentRate() const override;

private:
    PtyLine() = default;
    void CheckHangup(short revents);

    int master = -1;
    std::string slavePath;
    std::string link;
    // Set while no program has the slave open (the master then reports a
    // hang-up on every poll, so the loop looks again at an interval instead).
    bool hungUp = false;
};
