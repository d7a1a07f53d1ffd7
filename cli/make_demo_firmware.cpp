// Writes the demo firmware that the demo and a fresh build flash into the
// simulated device: an image whose name carries its version, and a DSP file.
// The bytes are deterministic so that every build produces the same files.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Not a multiple of the 64-byte block: the last block of each file is short.
constexpr size_t kImageSize = 3072 * 64 + 5;
constexpr size_t kDspSize = 384 * 64 + 13;

std::vector<uint8_t> DemoBytes(size_t size, uint32_t seed, const std::string& banner) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = seed;
    for (uint8_t& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<uint8_t>(state);
    }
    for (size_t i = 0; i < banner.size() && i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(banner[i]);
    }
    return bytes;
}

bool Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IMAGE_FILE DSP_FILE\n", argv[0]);
        return 64;
    }
    const bool ok = Write(argv[1], DemoBytes(kImageSize, 0x2A15u, "Tarvik demo firmware 2.15")) &&
                    Write(argv[2], DemoBytes(kDspSize, 0xD59u, "Tarvik demo DSP firmware"));
    if (!ok) {
        std::fprintf(stderr, "%s: cannot write the demo firmware\n", argv[0]);
        return 1;
    }
    return 0;
}
