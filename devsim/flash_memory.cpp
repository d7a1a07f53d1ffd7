/*
 * Keeps the image as a byte vector that starts fully erased (0xFF). Erase refills a range with
 * 0xFF, Program ANDs data in and verifies it, and both set the dirty flag that a successful
 * WriteDump clears.
 */
#include "devsim/flash_memory.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

FlashMemory::FlashMemory() : bytes(kSize, 0xFF) {}

void FlashMemory::Erase(uint32_t first, uint32_t length) {
    // Set even when the range lies wholly outside the flash.
    everErased = true;
    if (first >= kSize) {
        return;
    }
    // The end is clamped: erasing 0xC0000 with length 0x40000 ends exactly at kSize.
    uint32_t end = std::min(kSize, first + length);
    std::fill(bytes.begin() + first, bytes.begin() + end, 0xFF);
    dirty = true;
}

FlashMemory::ProgramResult FlashMemory::Program(uint32_t address, const uint8_t* data,
                                                int count) {
    // Written as kSize - address so that address + count cannot overflow; at 0xFFFF0, 16 bytes fit
    // and 17 do not.
    if (count < 0 || address > kSize || kSize - address < static_cast<uint32_t>(count)) {
        return ProgramResult::OutOfRange;
    }
    bool verified = true;
    for (int i = 0; i < count; ++i) {
        uint8_t& cell = bytes[address + static_cast<uint32_t>(i)];
        // AND only clears bits, so the verify fails wherever a cell already holds 0 where the data
        // has 1.
        cell &= data[i];
        verified = verified && cell == data[i];
    }
    dirty = dirty || count > 0;
    return verified ? ProgramResult::Ok : ProgramResult::VerifyFailed;
}

bool FlashMemory::WriteDump(const std::string& path) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out.good()) {
            // After a failed write the temporary file is removed and the image stays dirty.
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    dirty = false;
    return true;
}

std::vector<uint8_t> FlashMemory::Read(uint32_t address, size_t length) const {
    if (address >= bytes.size()) {
        return {};
    }
    // Clamped to the end of the flash; an address past the end gives an empty vector.
    const size_t count = std::min(length, bytes.size() - address);
    return std::vector<uint8_t>(bytes.begin() + address, bytes.begin() + address + count);
}
