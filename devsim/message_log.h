#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// What the device saw and did, one flushed line per event, for tests and for a
// person watching with tail -f:
//   RX addr=0000 sqc=1 crc=ok msg=2D 03 52 53 7E   a frame the device took in
//   TX msg=18 00                                    a frame it sent (crc=bad when damaged on purpose)
//   LOST msg=18 00                                  a reply with nobody at the other end to hear it
//   IGNORED bytes=13 rate=2400                      bytes at a rate the device does not listen at
//   MODE firmware rate=9600 version=V2.14           a mode change (firmware, bios, rebooting, gone)
//   BUSY ms=600 before msg=18 00                    a reply held back while the device stays busy
//   END bytes-received=0 bytes-sent=0               the bytes that crossed the line, as it ends
// Without a file every call does nothing.
class MessageLog {
public:
    bool Open(const std::string& path);

    void Line(const std::string& text);

    static std::string Hex(const std::vector<uint8_t>& bytes, const char* separator = " ");

private:
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, Closer> file;
};
