/*
 * Hashes the bytes with OpenSSL's one-shot EVP_Digest, then hex-encodes the digest; any failure
 * returns an empty string.
 */
#include "platform/sha256.h"

#include <openssl/evp.h>

std::string Sha256Hex(std::span<const uint8_t> bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        return {};
    }
    return HexDigits(std::span<const uint8_t>(digest, length));
}
