// tarvik-framedump: shows the UECP frames in a stream of wire bytes the way the
// update log writes them, each with its decoded message and CRC verdict.
//
//   tarvik-framedump [FILE]     FILE or, without it or as "-", standard input
//
// The input is either raw bytes as captured from the line, or text: lines of
// hexadecimal bytes ("FE,00,00,01,...", "fe 00 00 01 ..."), such as the frame
// lines of an update log, whose "-> " and "<- " are kept. Text lines that are
// not bytes are skipped. At most 64 MiB are read.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "io/auto_frame_buffer.h"
#include "platform/small_file.h"
#include "uecp/error_codes.h"
#include "uecp/string_manager.h"
#include "uecp/uecp_frame.h"

namespace {

// Far more than the log of the largest update holds.
constexpr std::size_t kMaxInputBytes = 64u << 20;

class FramePrinter : public FrameReader {
public:
    void SetDirection(std::string prefix) { direction = std::move(prefix); }
    int Frames() const { return frames; }

    void OnFrame(const uint8_t* frame, int length, AutoFrameBuffer*) override {
        ++frames;
        std::cout << direction << FormatHexDump(frame, length) << '\n';
        const auto decoded = DecodeFrame(frame, length);
        std::cout << "    message "
                  << (decoded->Size() > 0 ? FormatHexDump(decoded->Data(), decoded->Size())
                                          : std::string("(none)"));
        if (!decoded->valid) {
            std::cout << ": " << GetErrorText(IDS_ERR_CRC) << '\n';
            return;
        }
        std::cout << ": CRC ok";
        if (decoded->Size() >= 2 && decoded->Data()[0] == kAcknowledgementElement) {
            const uint8_t code = decoded->Data()[1];
            std::cout << ", acknowledgement code " << static_cast<int>(code) << ": "
                      << GetErrorText(MapAckCode(code));
        }
        std::cout << '\n';
    }

private:
    std::string direction;
    int frames = 0;
};

bool LooksLikeText(const std::string& input) {
    for (unsigned char c : input) {
        if (!std::isprint(c) && !std::isspace(c)) {
            return false;
        }
    }
    return true;
}

// The bytes of one text line, or nothing when the line is not a list of bytes.
std::optional<std::vector<uint8_t>> ParseHexLine(const std::string& line) {
    std::vector<uint8_t> bytes;
    std::size_t i = 0;
    while (i < line.size()) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (std::isspace(c) || c == ',' || c == ':') {
            ++i;
            continue;
        }
        if (i + 1 >= line.size() || !std::isxdigit(c) ||
            !std::isxdigit(static_cast<unsigned char>(line[i + 1]))) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

void DumpText(const std::string& input, FramePrinter& printer, AutoFrameBuffer& assembler) {
    std::size_t start = 0;
    while (start < input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string::npos) {
            end = input.size();
        }
        std::string line = input.substr(start, end - start);
        start = end + 1;
        std::string direction;
        if (line.rfind("-> ", 0) == 0 || line.rfind("<- ", 0) == 0) {
            direction = line.substr(0, 3);
            line.erase(0, 3);
        }
        const auto bytes = ParseHexLine(line);
        if (!bytes || bytes->empty()) {
            continue;
        }
        printer.SetDirection(direction);
        assembler.Feed(bytes->data(), static_cast<int32_t>(bytes->size()));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 ||
        (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))) {
        std::fprintf(argc > 2 ? stderr : stdout, "usage: %s [FILE]\n", argv[0]);
        return argc > 2 ? 64 : 0;
    }
    std::string input;
    if (argc == 2 && std::strcmp(argv[1], "-") != 0) {
        errno = 0;
        switch (ReadSmallFile(argv[1], kMaxInputBytes, input)) {
            case SmallFileStatus::kOk:
                break;
            case SmallFileStatus::kTooLarge:
                std::fprintf(stderr, "%s: %s is larger than 64 MiB\n", argv[0], argv[1]);
                return 2;
            case SmallFileStatus::kNotAFile:
                std::fprintf(stderr, "%s: %s is not a file\n", argv[0], argv[1]);
                return 2;
            default:
                std::fprintf(stderr, "%s: cannot read %s: %s\n", argv[0], argv[1],
                             std::strerror(errno));
                return 2;
        }
    } else {
        char chunk[4096];
        while (std::cin.read(chunk, sizeof chunk) || std::cin.gcount() > 0) {
            input.append(chunk, static_cast<std::size_t>(std::cin.gcount()));
            if (input.size() > kMaxInputBytes) {
                std::fprintf(stderr, "%s: the input is larger than 64 MiB\n", argv[0]);
                return 2;
            }
        }
    }

    StringManager::Instance().LoadFromResource();
    FramePrinter printer;
    AutoFrameBuffer assembler(&printer);
    if (LooksLikeText(input)) {
        DumpText(input, printer, assembler);
    } else {
        assembler.Feed(reinterpret_cast<const uint8_t*>(input.data()),
                       static_cast<int32_t>(input.size()));
    }
    std::cout << printer.Frames() << (printer.Frames() == 1 ? " frame\n" : " frames\n");
    return 0;
}
