#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The device's 1 MiB of flash, linear addresses 0 to 0xFFFFF. Erased bytes read
// 0xFF; programming can only clear bits, as on the real part, so a block written
// over unerased memory fails its verify.
class FlashMemory {
public:
    static constexpr uint32_t kSize = 0x100000;

    FlashMemory();

    void Erase(uint32_t first, uint32_t length);
    enum class ProgramResult { Ok, OutOfRange, VerifyFailed };
    ProgramResult Program(uint32_t address, const uint8_t* bytes, int count);

    bool Dirty() const { return dirty; }
    // `length` bytes from `address`, as far as the flash reaches.
    std::vector<uint8_t> Read(uint32_t address, size_t length) const;
    // Whether any part was ever erased.
    bool EverErased() const { return everErased; }

    // Writes the whole image to path through a temporary file and a rename, so
    // a reader never sees half an image. False (and stays dirty) on failure.
    bool WriteDump(const std::string& path);

private:
    std::vector<uint8_t> bytes;
    bool dirty = true;
    bool everErased = false;
};
