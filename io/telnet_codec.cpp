/*
 * Encodes outgoing Telnet data, option commands and subnegotiations. The incoming stream is
 * decoded one byte at a time by a state machine whose state, last verb and partly collected
 * subnegotiation stay in the Decoder between calls. Decode packs data bytes in place at the front
 * of the buffer, which works because kept never passes i.
 */
#include "io/telnet_codec.h"

namespace telnet {

void AppendData(std::vector<uint8_t>& out, const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        out.push_back(data[i]);
        if (data[i] == kIac) {
            out.push_back(kIac);
        }
    }
}

void AppendOption(std::vector<uint8_t>& out, uint8_t verb, uint8_t option) {
    out.push_back(kIac);
    out.push_back(verb);
    out.push_back(option);
}

void AppendSubnegotiation(std::vector<uint8_t>& out, uint8_t option,
                          const std::vector<uint8_t>& payload) {
    out.push_back(kIac);
    out.push_back(kSb);
    out.push_back(option);
    AppendData(out, payload.data(), payload.size());
    out.push_back(kIac);
    out.push_back(kSe);
}

size_t Decoder::Decode(uint8_t* bytes, size_t length, std::vector<Command>& commands) {
    size_t kept = 0;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = bytes[i];
        switch (state) {
            case State::kData:
                if (b == kIac) {
                    state = State::kIac;
                } else {
                    bytes[kept++] = b;
                }
                break;
            case State::kIac:
                if (b == kIac) {
                    bytes[kept++] = b;
                    state = State::kData;
                } else if (b == kWill || b == kWont || b == kDo || b == kDont) {
                    verb = b;
                    state = State::kOption;
                } else if (b == kSb) {
                    state = State::kSbOption;
                } else {
                    state = State::kData;
                }
                break;
            case State::kOption:
                // A verb and its option may arrive in separate calls: "IAC DO" at the end of one
                // buffer and 44 at the start of the next still yield one DO 44 command, because
                // verb is a member.
                commands.push_back(Command{Command::Kind::kOption, verb, b, {}});
                state = State::kData;
                break;
            case State::kSbOption:
                pending = Command{Command::Kind::kSubnegotiation, kSb, b, {}};
                state = State::kSbData;
                break;
            case State::kSbData:
                if (b == kIac) {
                    state = State::kSbIac;
                } else if (pending.payload.size() < kMaxPayload) {
                    pending.payload.push_back(b);
                }
                break;
            case State::kSbIac:
                if (b == kSe) {
                    commands.push_back(std::move(pending));
                    // pending is reset after the move, so no later subnegotiation starts from the
                    // moved-from payload.
                    pending = Command{};
                    state = State::kData;
                } else {
                    // A doubled 0xFF inside the payload; anything else after IAC
                    // is no part of it.
                    if (b == kIac && pending.payload.size() < kMaxPayload) {
                        pending.payload.push_back(b);
                    }
                    state = State::kSbData;
                }
                break;
        }
    }
    return kept;
}

}  // namespace telnet
