/*
 * Computes the SHA-256 digest of a byte span with the system's CNG provider and returns it as hex
 * digits through HexDigits. HashHandles owns the provider and hash handles, so every early return
 * releases them. Any failing step yields an empty string.
 */
#include "platform/sha256.h"

#include <windows.h>
// windows.h first: bcrypt.h uses its types.
#include <bcrypt.h>

#include <algorithm>
#include <vector>

namespace {

// The algorithm provider and a hash object, closed however the digest ends.
struct HashHandles {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~HashHandles() {
        if (hash != nullptr) {
            // The hash object is destroyed before the provider it came from.
            BCryptDestroyHash(hash);
        }
        if (algorithm != nullptr) {
            BCryptCloseAlgorithmProvider(algorithm, 0);
        }
    }
};

bool Succeeded(NTSTATUS status) {
    // NTSTATUS values at or above zero are success or informational codes; negative values are
    // errors.
    return status >= 0;
}

}  // namespace

std::string Sha256Hex(std::span<const uint8_t> bytes) {
    HashHandles handles;
    if (!Succeeded(BCryptOpenAlgorithmProvider(&handles.algorithm, BCRYPT_SHA256_ALGORITHM,
                                               nullptr, 0))) {
        return {};
    }
    DWORD length = 0;
    ULONG written = 0;
    // The digest length is asked of the provider rather than assumed, and it sizes the digest
    // buffer below.
    if (!Succeeded(BCryptGetProperty(handles.algorithm, BCRYPT_HASH_LENGTH,
                                     reinterpret_cast<PUCHAR>(&length), sizeof length, &written,
                                     0)) ||
        !Succeeded(BCryptCreateHash(handles.algorithm, &handles.hash, nullptr, 0, nullptr, 0, 0))) {
        return {};
    }
    // BCryptHashData takes at most a ULONG of bytes at a time.
    constexpr std::size_t kChunk = 1u << 30;
    // For example, a 3 GiB span is fed in three calls of 1 GiB each.
    for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
        const std::size_t count = std::min(kChunk, bytes.size() - at);
        // The const_cast only matches the API's non-const parameter type.
        if (!Succeeded(BCryptHashData(handles.hash, const_cast<PUCHAR>(bytes.data() + at),
                                      static_cast<ULONG>(count), 0))) {
            return {};
        }
    }
    std::vector<uint8_t> digest(length);
    if (!Succeeded(BCryptFinishHash(handles.hash, digest.data(), length, 0))) {
        return {};
    }
    return HexDigits(digest);
}
