/*
 * Declares the device simulator's options on a CLI11 app, binding each one to a member of
 * CommandLine, of its device settings or of its simulator settings. The fault options with
 * compound values (BLOCK:CODE:ATTEMPTS and the like) are collected as raw texts, because Describe
 * only binds them. Once parsing has filled the members, Check demands a transport and CheckDevice
 * turns those texts into rule records on the device, throwing CLI11 errors for malformed ones.
 * --pty and --tcp exclude each other, as do --self-numbering and --zero-counter.
 */
#include "devsim/command_line.h"

#include <CLI/CLI.hpp>

#include <cstdlib>

namespace {

// Cap, in bytes, on the version, type and identification texts that ShortText checks.
constexpr size_t kMaxTextLength = 200;

// A whole number in decimal, or hexadecimal with 0x, within [low, high].
int ParseNumber(const std::string& text, int low, int high, const std::string& what) {
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so it is reset first to make the check
    // below see only this call.
    errno = 0;
    // Base 0 takes "0x" as hexadecimal, and a leading 0 as octal: "010" reads as 8.
    const long value = std::strtol(text.c_str(), &end, 0);
    // strtol on "" returns 0 with `end` at the terminator, so an empty text must be rejected
    // separately; the range test on the long comes before narrowing, so the cast below keeps the
    // value.
    if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high) {
        throw CLI::ValidationError(what, "'" + text + "' is not a number from " +
                                             std::to_string(low) + " to " +
                                             std::to_string(high));
    }
    return static_cast<int>(value);
}

std::vector<std::string> SplitColons(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Every colon splits: "1:2:3" gives three parts, "a::b" an empty middle part, and a text with
    // no colon (or "") a single part; empty parts later fail ParseNumber.
    for (size_t colon; (colon = text.find(':', start)) != std::string::npos; start = colon + 1) {
        parts.push_back(text.substr(start, colon - start));
    }
    parts.push_back(text.substr(start));
    return parts;
}

CLI::Validator ShortText() {
    return CLI::Validator(
        [](std::string& text) {
            // CLI11 treats an empty returned string as success and any other as the error message;
            // size() counts bytes, not characters.
            return text.size() <= kMaxTextLength
                       ? std::string()
                       : "at most " + std::to_string(kMaxTextLength) + " characters";
        },
        "");
}

}  // namespace

void CommandLine::Describe(CLI::App& app) {
    // Help then shows each bound member's initial value as its default.
    app.option_defaults()->always_capture_default();

    auto* pty = app.add_option("--pty", ptyLink,
                               "Serve a pseudo-terminal and make LINK a symbolic link to its "
                               "slave (an existing symbolic link is replaced)")
                    ->option_text("LINK");
    auto* tcp = app.add_option("--tcp", tcpPort,
                               "Serve TCP on 127.0.0.1:PORT instead (0 picks a free port); "
                               "one peer at a time, the newest wins")
                    ->option_text("PORT")
                    ->check(CLI::Range(0, 65535));
    // Set both ways, so the pair is refused whichever comes first on the command line.
    pty->excludes(tcp);
    tcp->excludes(pty);
    app.add_option("--flash-dump", simulator.flashDumpPath,
                   "Keep FILE equal to the whole 1 MiB flash (linear addresses 0 to 0xFFFFF, "
                   "erased bytes 0xFF): written at start, after the line has been quiet for "
                   "200 ms, after the finish command and at exit")
        ->option_text("FILE");
    app.add_option("--message-log", messageLogPath,
                   "Write one line per frame received (RX), sent (TX), lost, bytes ignored "
                   "and mode change to FILE")
        ->option_text("FILE");
    app.add_flag("--exit-on-stdin-eof", simulator.exitOnStdinEof,
                 "Exit (writing the flash dump) when stdin reaches its end");

    app.add_option("--rate", device.firmwareRate, "Baud rate of the firmware")
        ->check(CLI::IsMember({1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200}));
    app.add_option("--firmware-version", device.firmwareVersion,
                   "Version text of the firmware; its length sets the answer's (5 gives the "
                   "regular 10-byte answer)")
        ->check(ShortText());
    app.add_option("--new-version", device.newFirmwareVersion,
                   "Firmware version after a finished flash (default: unchanged)")
        ->check(ShortText());
    app.add_option("--bios-version", device.biosVersion,
                   "Version text of the boot loader (4 gives the regular 7-byte answer)")
        ->check(ShortText());
    app.add_option("--type", device.typeString,
                   "Type string of the firmware (10 characters give the regular answer)")
        ->check(ShortText());
    app.add_option("--identification", device.identification,
                   "Identification text of the firmware")
        ->check(ShortText());
    // Kept as text so that hexadecimal is accepted; default_str only sets what help shows, and
    // CheckDevice converts the text into device.word.
    app.add_option("--word", wordText, "Value of the word request, 0 to 0xFFFF")
        ->type_name("NUMBER")
        ->default_str("0x1234");
    app.add_option("--reboot-delay-ms", device.rebootDelayMs,
                   "Time from the start-update or finish command to the restart")
        ->check(CLI::Range(0, 600000));
    app.add_flag("--start-in-bios", device.startInBios, "Start in the boot loader");
    app.add_flag("--pace", device.pace,
                 "Send and take in bytes at the line's real speed (10 bits a byte)");
    app.add_flag("--uart", device.uart,
                 "Judge each received byte by the line settings in force when its last bit "
                 "would have left the sender (10 bits a byte at the rate it was sent at): "
                 "settings changed before then garble it, as on a real UART");
    auto* selfNumbering =
        app.add_flag("--self-numbering", device.selfNumbering,
                     "Put the device's own running counter into every frame sent (from 0x40, one "
                     "up per frame) instead of echoing the request's sequence counter");
    auto* zeroCounter = app.add_flag("--zero-counter", device.zeroCounter,
                                     "Put sequence counter 0 into every frame sent instead of "
                                     "echoing the request's sequence counter");
    // Each names a different counter source for frames sent, so giving both is refused.
    selfNumbering->excludes(zeroCounter);
    zeroCounter->excludes(selfNumbering);

    // Repeatable compound options are stored as texts here and turned into rules only by
    // CheckDevice.
    app.add_option("--nack", nackTexts,
                   "Fault: answer data block BLOCK (0 = the first the boot loader gets; a "
                   "repeat to the same address keeps its index) with acknowledgement CODE for "
                   "its first ATTEMPTS attempts; codes 0 and 14 store the block. Repeatable")
        ->option_text("BLOCK:CODE:ATTEMPTS");
    app.add_option("--ack-code", device.ackCode,
                   "Fault: every acknowledgement that would be 0 carries CODE instead; erase "
                   "and finish then take no effect, nor do data blocks unless CODE is 14")
        ->option_text("CODE")
        ->check(CLI::Range(0, 255));
    app.add_option("--corrupt-crc", corruptTexts,
                   "Fault: damage the CRC of every acknowledgement (ack), every answer "
                   "(answer) or the N-th frame sent (N, from 1). Repeatable")
        ->option_text("ack|answer|N");
    app.add_option("--refuse-erase", refuseTexts,
                   "Fault: acknowledge the erase of PART (0 to 2) with CODE (default 9) and "
                   "leave it. Repeatable")
        ->option_text("PART[:CODE]");
    app.add_option("--ack-delay-ms", ackDelayTexts,
                   "Fault: stay busy MS milliseconds before acknowledging the erase of PART "
                   "(erase:PART:MS, every time) or the first attempt at data block BLOCK "
                   "(block:BLOCK:MS, counted as for --nack); what arrives meanwhile is handled "
                   "after that acknowledgement. Repeatable")
        ->option_text("erase:PART:MS|block:BLOCK:MS");
    app.add_option("--lose-block", lostBlockTexts,
                   "Fault: the first ATTEMPTS attempts at data block BLOCK (counted as for "
                   "--nack) are lost on the line: the device does nothing with them. Repeatable")
        ->option_text("BLOCK:ATTEMPTS");
    app.add_option("--late-ack", lateAckTexts,
                   "Fault: acknowledge the first attempt at data block BLOCK (counted as for "
                   "--nack), or the finish command (finish:MS), MS milliseconds after it "
                   "arrived, while answering what comes meanwhile at once; the restart after "
                   "the finish command does not wait for its acknowledgement. Repeatable")
        ->option_text("BLOCK:MS|finish:MS");
    app.add_flag("--silent", device.silent, "Fault: never send anything");
    app.add_flag("--silent-bios", device.silentBios,
                 "Fault: the boot loader never sends anything");
    app.add_flag("--no-ack", device.noAck, "Fault: never send an acknowledgement");
    app.add_flag("--no-answer", device.noAnswer,
                 "Fault: never send an answer (acknowledgements still go)");
    app.add_flag("--answer-before-ack", device.answerBeforeAck,
                 "Fault: send each answer of the firmware before its acknowledgement");
    app.add_option("--burst", device.burst,
                   "Fault: after each reply, send N more frames (word answers numbered 1 to N)")
        ->option_text("N")
        ->check(CLI::Range(0, 1000));
    app.add_flag("--noise", device.noise,
                 "Fault: 1 to 6 garbage bytes (never 0xFE) before every frame sent");
    app.add_flag("--no-return", device.noReturn,
                 "Fault: after the finish command, never come back");
    app.add_flag("--return-in-bios", device.returnInBios,
                 "Fault: after the finish command, restart into the boot loader again");
    app.add_option("--vanish-after-blocks", device.vanishAfterBlocks,
                   "Fault: take N data blocks, then close the line when the next one arrives "
                   "(the program keeps running until stopped)")
        ->option_text("N")
        ->check(CLI::Range(0, 1 << 20));
}

void CommandLine::Check() {
    // A negative tcpPort counts as --tcp not given, since --tcp itself only admits 0 to 65535.
    if (ptyLink.empty() && tcpPort < 0) {
        throw CLI::RequiredError("--pty or --tcp");
    }
    // The transport is demanded before any fault text is parsed, so a missing one is reported
    // first.
    CheckDevice();
}

void CommandLine::CheckDevice() {
    if (!wordText.empty()) {
        // The range check keeps the value within 16 bits for the cast.
        device.word = static_cast<uint16_t>(ParseNumber(wordText, 0, 0xFFFF, "--word"));
    }
    for (const std::string& text : nackTexts) {
        std::vector<std::string> parts = SplitColons(text);
        if (parts.size() != 3) {
            throw CLI::ValidationError("--nack", "'" + text + "' is not BLOCK:CODE:ATTEMPTS");
        }
        // Elements of a braced list are evaluated left to right, so the error names the first bad
        // field: "5:x:3" fails on CODE.
        device.nacks.push_back(NackRule{ParseNumber(parts[0], 0, 1 << 20, "--nack BLOCK"),
                                        ParseNumber(parts[1], 0, 255, "--nack CODE"),
                                        ParseNumber(parts[2], 0, 1000, "--nack ATTEMPTS")});
    }
    for (const std::string& text : corruptTexts) {
        CorruptCrcRule rule;
        // Only the exact words "ack" and "answer" pick a kind; any other text must be a frame
        // number from 1, so "Ack" or "0" is refused.
        if (text == "ack") {
            rule.kind = CorruptCrcRule::Kind::Acknowledgements;
        } else if (text == "answer") {
            rule.kind = CorruptCrcRule::Kind::Answers;
        } else {
            rule.kind = CorruptCrcRule::Kind::FrameNumber;
            rule.frameNumber = ParseNumber(text, 1, 1 << 30, "--corrupt-crc");
        }
        device.corruptCrc.push_back(rule);
    }
    for (const std::string& text : refuseTexts) {
        std::vector<std::string> parts = SplitColons(text);
        // One or two parts: "1" refuses part 1 with code 9, "1:4" with code 4, and "3" fails
        // because parts run 0 to 2.
        if (parts.size() > 2) {
            throw CLI::ValidationError("--refuse-erase", "'" + text + "' is not PART[:CODE]");
        }
        device.refusedErases.push_back(RefuseEraseRule{
            ParseNumber(parts[0], 0, 2, "--refuse-erase PART"),
            parts.size() == 2 ? ParseNumber(parts[1], 0, 255, "--refuse-erase CODE") : 9});
    }
    for (const std::string& text : ackDelayTexts) {
        std::vector<std::string> parts = SplitColons(text);
        // The kind word is checked before any number, and it fixes the range of the second part
        // below.
        if (parts.size() != 3 || (parts[0] != "erase" && parts[0] != "block")) {
            throw CLI::ValidationError("--ack-delay-ms",
                                       "'" + text + "' is not erase:PART:MS or block:BLOCK:MS");
        }
        AckDelayRule rule;
        if (parts[0] == "erase") {
            rule.kind = AckDelayRule::Kind::Erase;
            // Erase rules count parts 0 to 2, the same range as --refuse-erase.
            rule.number = ParseNumber(parts[1], 0, 2, "--ack-delay-ms PART");
        } else {
            rule.kind = AckDelayRule::Kind::Block;
            // Block rules count data blocks up to 1 << 20, the same bound as --nack and
            // --lose-block.
            rule.number = ParseNumber(parts[1], 0, 1 << 20, "--ack-delay-ms BLOCK");
        }
        // Capped at 600000 ms, the same bound as --reboot-delay-ms.
        rule.delayMs = ParseNumber(parts[2], 0, 600000, "--ack-delay-ms MS");
        device.ackDelays.push_back(rule);
    }
    for (const std::string& text : lostBlockTexts) {
        std::vector<std::string> parts = SplitColons(text);
        // Exactly BLOCK:ATTEMPTS; "4" or "4:1:2" is refused before any number is read.
        if (parts.size() != 2) {
            throw CLI::ValidationError("--lose-block", "'" + text + "' is not BLOCK:ATTEMPTS");
        }
        device.lostBlocks.push_back(
            LostBlockRule{ParseNumber(parts[0], 0, 1 << 20, "--lose-block BLOCK"),
                          ParseNumber(parts[1], 0, 1000, "--lose-block ATTEMPTS")});
    }
    for (const std::string& text : lateAckTexts) {
        std::vector<std::string> parts = SplitColons(text);
        // Both forms have two parts, so only the first part tells "finish:MS" from "BLOCK:MS".
        if (parts.size() != 2) {
            throw CLI::ValidationError("--late-ack", "'" + text + "' is not BLOCK:MS or finish:MS");
        }
        if (parts[0] == "finish") {
            // A single value rather than a list: when finish is given more than once, the last one
            // given wins.
            device.lateFinishAckMs = ParseNumber(parts[1], 0, 600000, "--late-ack MS");
            continue;
        }
        // Any first part other than "finish" must be a block number, so "Finish:5" fails as a
        // BLOCK.
        device.lateAcks.push_back(LateAckRule{ParseNumber(parts[0], 0, 1 << 20, "--late-ack BLOCK"),
                                              ParseNumber(parts[1], 0, 600000, "--late-ack MS")});
    }
}
