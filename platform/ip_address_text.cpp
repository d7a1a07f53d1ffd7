/*
 * Parses IPv6 text into eight 16-bit groups and writes it back in one spelling. CanonicalHostText
 * sets aside a zone at '%' and hands the rest to ParseIpv6, which uses HexValue for each group and
 * ParseDottedQuad for a dotted tail. A parsed address comes back as dotted IPv4 when mapped, else
 * compressed with its zone appended; text that does not parse is only lower-cased.
 * IsIpv6AddressText checks the zone's characters and then uses the same parser, and nothing keeps
 * state between calls.
 */
#include "platform/ip_address_text.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <optional>

namespace {

using Groups = std::array<uint16_t, 8>;

// Any character that is not a hex digit of either case gives -1, which makes ParseIpv6 reject the
// piece.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A dotted IPv4 address of four decimal parts 0 to 255, without leading zeros
// (which some readers take for octal).
std::optional<std::array<uint8_t, 4>> ParseDottedQuad(const std::string& text) {
    std::array<uint8_t, 4> parts{};
    std::size_t at = 0;
    for (std::size_t part = 0; part < parts.size(); ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') {
                return std::nullopt;
            }
            ++at;
        }
        const std::size_t start = at;
        unsigned value = 0;
        // At most three digits are taken per part, so "1234.0.0.0" reads "123" and then fails on
        // the '4' where a '.' must be.
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0 &&
               at - start < 3) {
            value = value * 10 + static_cast<unsigned>(text[at] - '0');
            ++at;
        }
        const std::size_t digits = at - start;
        // Rejects an empty part, a value over 255 such as "256", and a leading zero followed by
        // more digits such as "01"; a lone "0" passes.
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) {
            return std::nullopt;
        }
        parts[part] = static_cast<uint8_t>(value);
    }
    // Text left after the fourth part, as in "1.2.3.4.5", makes the whole address invalid.
    if (at != text.size()) {
        return std::nullopt;
    }
    return parts;
}

// The groups of `text` (no brackets, no zone): up to eight groups of one to
// four hex digits, at most one "::" for a run of zero groups, the last 32 bits
// possibly as a dotted IPv4 address.
std::optional<Groups> ParseIpv6(const std::string& text) {
    // Groups before the "::" gather in head and those after it in tail, so the gap's width is
    // known only once every group is counted.
    std::array<uint16_t, 8> head{};
    std::array<uint16_t, 8> tail{};
    std::size_t headCount = 0;
    std::size_t tailCount = 0;
    bool gap = false;
    std::size_t at = 0;
    // A leading "::" opens the gap at once; a single leading ':' can't start an address.
    if (text.rfind("::", 0) == 0) {
        gap = true;
        at = 2;
    } else if (!text.empty() && text[0] == ':') {
        return std::nullopt;
    }
    const auto push = [&](uint16_t group) {
        // Fails on a ninth group, with or without a gap.
        if (headCount + tailCount >= 8) {
            return false;
        }
        (gap ? tail[tailCount++] : head[headCount++]) = group;
        return true;
    };
    while (at < text.size()) {
        const std::size_t end = text.find(':', at);
        // When no ':' follows, substr with npos takes the rest of the text as the last piece.
        const std::string piece = text.substr(at, end == std::string::npos ? end : end - at);
        if (piece.find('.') != std::string::npos) {
            // An IPv4 address ends the text and fills the last two groups.
            const std::optional<std::array<uint8_t, 4>> quad = ParseDottedQuad(piece);
            if (!quad || end != std::string::npos ||
                !push(static_cast<uint16_t>(((*quad)[0] << 8) | (*quad)[1])) ||
                !push(static_cast<uint16_t>(((*quad)[2] << 8) | (*quad)[3]))) {
                return std::nullopt;
            }
            at = text.size();
            break;
        }
        // An empty piece comes from three colons in a row, as in "1:::2".
        if (piece.empty() || piece.size() > 4) {
            return std::nullopt;
        }
        unsigned value = 0;
        for (const char c : piece) {
            const int digit = HexValue(c);
            if (digit < 0) {
                return std::nullopt;
            }
            value = value * 16 + static_cast<unsigned>(digit);
        }
        if (!push(static_cast<uint16_t>(value))) {
            return std::nullopt;
        }
        if (end == std::string::npos) {
            at = text.size();
            break;
        }
        at = end + 1;
        // A ':' right after a group's ':' opens the gap; a second gap, as in "1::2::3", fails.
        if (at < text.size() && text[at] == ':') {
            if (gap) {
                return std::nullopt;
            }
            gap = true;
            ++at;
        } else if (at == text.size()) {
            // A single ':' at the end.
            return std::nullopt;
        }
    }
    const std::size_t count = headCount + tailCount;
    // "::" stands for one zero group at least; without it all eight are given.
    if (gap ? count > 7 : count != 8) {
        return std::nullopt;
    }
    // Head fills from the front and tail from the back, with zeros between: "2001:db8::7" gives
    // head {0x2001, 0xdb8} and tail {7}, so groups 2001, db8, 0, 0, 0, 0, 0, 7.
    Groups groups{};
    for (std::size_t i = 0; i < headCount; ++i) {
        groups[i] = head[i];
    }
    for (std::size_t i = 0; i < tailCount; ++i) {
        groups[8 - tailCount + i] = tail[i];
    }
    return groups;
}

// Five zero groups, then 0xffff; the last two groups hold the IPv4 address.
bool IsIpv4Mapped(const Groups& groups) {
    for (std::size_t i = 0; i < 5; ++i) {
        if (groups[i] != 0) {
            return false;
        }
    }
    return groups[5] == 0xFFFF;
}

std::string CompressedText(const Groups& groups) {
    // The longest run of two zero groups or more; the first of equal runs.
    std::size_t bestStart = groups.size();
    // bestStart of 8 means no run; since a run must be longer than bestLength, a single zero group
    // stays "0".
    std::size_t bestLength = 1;
    for (std::size_t i = 0; i < groups.size();) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < groups.size() && groups[end] == 0) {
            ++end;
        }
        if (end - i > bestLength) {
            bestStart = i;
            bestLength = end - i;
        }
        i = end;
    }
    std::string text;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i == bestStart) {
            text += "::";
            // Skips the rest of the run, so that the loop's ++i lands after it: 1:0:0:2:0:0:0:3
            // compresses its run of three to "1:0:0:2::3".
            i += bestLength - 1;
            continue;
        }
        // No ':' follows "::"; %x writes lower case without leading zeros, at most four digits
        // plus the terminator.
        if (!text.empty() && text.back() != ':') {
            text += ':';
        }
        char group[5];
        std::snprintf(group, sizeof group, "%x", static_cast<unsigned>(groups[i]));
        text += group;
    }
    return text;
}

}  // namespace

std::string CanonicalHostText(const std::string& host) {
    // Only the text before the first '%' is parsed; the zone is appended later exactly as given.
    const std::size_t zoneAt = host.find('%');
    const std::optional<Groups> groups = ParseIpv6(host.substr(0, zoneAt));
    if (!groups) {
        // A host name or a dotted IPv4 address doesn't parse as IPv6 and is only lower-cased.
        return AsciiLower(host);
    }
    if (IsIpv4Mapped(*groups)) {
        // The IPv4 host itself, reached through an IPv6 socket: no zone applies.
        return std::to_string((*groups)[6] >> 8) + "." + std::to_string((*groups)[6] & 0xFF) + "." +
               std::to_string((*groups)[7] >> 8) + "." + std::to_string((*groups)[7] & 0xFF);
    }
    return CompressedText(*groups) + (zoneAt == std::string::npos ? "" : host.substr(zoneAt));
}

bool IsIpv6AddressText(const std::string& text) {
    const std::size_t zoneAt = text.find('%');
    if (zoneAt != std::string::npos) {
        // A '%' with nothing after it is no zone, so the text is not an IPv6 address.
        if (zoneAt + 1 == text.size()) {
            return false;
        }
        for (std::size_t at = zoneAt + 1; at < text.size(); ++at) {
            const char c = text[at];
            if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '.' && c != '-' &&
                c != '_') {
                return false;
            }
        }
    }
    // The same parser as CanonicalHostText's, so the two agree on what counts as IPv6.
    return ParseIpv6(text.substr(0, zoneAt)).has_value();
}

std::string AsciiLower(std::string text) {
    for (char& c : text) {
        // The cast keeps bytes above 127 from reaching tolower as negative values.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}
