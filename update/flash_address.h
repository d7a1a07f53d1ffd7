#pragma once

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

// The address of the block after `address`: the offset grows by 64, and when
// it would pass 0xFFFF it starts again at 0 in the next 64 KiB segment.
inline BlockAddress NextBlockAddress(BlockAddress address) {
    const uint32_t offset = address.offset + kFlashBlockSize;
    if (offset > 0xFFFF) {
        return {static_cast<uint16_t>(address.segment + 0x1000), 0};
    }
    return {address.segment, static_cast<uint16_t>(offset)};
}

// Whether `length` bytes from `startSegment`:0000 stay below the end of the
// address space, so that no block's segment wraps.
inline bool FitsFlash(uint16_t startSegment, uint64_t length) {
    return static_cast<uint64_t>(startSegment) * 16 + length <= kFlashAddressEnd;
}
