#pragma once

#include <cstddef>
#include <cstdint>

// Where a data block goes in the device: a 16-bit segment and a 16-bit offset,
// linear address segment * 16 + offset. Blocks of a file lie back to back; the
// address space ends at segment 0xF000 offset 0xFFFF, and past it the segment
// would wrap to 0, into a different part of the flash.
struct BlockAddress {
    uint16_t segment;
    uint16_t offset;
};

constexpr int kFlashBlockSize = 64;
constexpr uint32_t kFlashAddressEnd = 0x100000;

// Where the firmware image and the DSP firmware begin in the flash.
constexpr uint32_t kFirmwareFlashStart = 0x80000;
constexpr uint32_t kDspFlashStart = 0xC0000;

// What a run's erase requests clear in the device. Parts 0 and 1 clear the
// firmware image's flash, from its start up to where the DSP firmware begins;
// part 2, sent only with a DSP firmware file, clears the DSP firmware's flash
// from there to the end of the address space. Nothing else is ever erased, and
// a block written over flash that was not erased fails its verify.
constexpr int ErasePartCount(bool withDspFirmware) {
    return withDspFirmware ? 3 : 2;
}

// Where the flash that a run erases ends (exclusive).
constexpr uint32_t ErasedFlashEnd(bool withDspFirmware) {
    return withDspFirmware ? kFlashAddressEnd : kDspFlashStart;
}

// How many blocks carry `length` bytes: whole ones, and a short last one for
// what is left; none for nothing.
constexpr std::size_t BlockCount(uint64_t length) {
    return static_cast<std::size_t>((length + kFlashBlockSize - 1) / kFlashBlockSize);
}

// The address of block `index` (from 0) of a file that starts at
// `startSegment`:0000: the offset grows by 64 a block, and when it would pass
// 0xFFFF it starts again at 0 in the next 64 KiB segment.
inline BlockAddress BlockAddressAt(uint16_t startSegment, std::size_t index) {
    const uint64_t offset = static_cast<uint64_t>(index) * kFlashBlockSize;
    return {static_cast<uint16_t>(startSegment + (offset >> 16) * 0x1000),
            static_cast<uint16_t>(offset & 0xFFFF)};
}

// Whether `length` bytes from `startSegment`:0000 stay below the end of the
// address space, so that no block's segment wraps.
inline bool FitsFlash(uint16_t startSegment, uint64_t length) {
    return static_cast<uint64_t>(startSegment) * 16 + length <= kFlashAddressEnd;
}
