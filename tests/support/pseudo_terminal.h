#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A pseudo-terminal: the test holds the master side, the code under test opens
// the slave by its path. The master does not block.
class PseudoTerminal {
public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool Ok() const { return master >= 0 && !slave.empty(); }
    int Master() const { return master; }
    const std::string& SlavePath() const { return slave; }

    void CloseMaster();

    // Writes all of `bytes`, waiting while the line is full; false when they did
    // not all go within 5 s or the line failed.
    bool Write(const std::vector<uint8_t>& bytes);
    // Reads until `count` bytes have arrived or timeoutMs has passed.
    std::vector<uint8_t> Read(size_t count, int timeoutMs = 5000);
    // Whatever arrives within timeoutMs, or nothing: one wait of up to timeoutMs
    // for bytes, then one read of up to `maximum` bytes.
    std::vector<uint8_t> ReadSome(size_t maximum, int timeoutMs);

private:
    int master = -1;
    std::string slave;
};
