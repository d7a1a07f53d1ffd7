#pragma once

#include <cstdint>
#include <span>

// The program's version record: the fixed version numbers, the translations it
// carries, and the text values of each translation's string block (a block is
// named by language and code page as four upper-case hex digits each, "040704E4").

struct VersionFixedInfo {
    uint32_t signature;
    uint32_t structVersion;
    uint32_t fileVersionMS;
    uint32_t fileVersionLS;
    uint32_t productVersionMS;
    uint32_t productVersionLS;
    uint32_t fileFlagsMask;
    uint32_t fileFlags;
    uint32_t fileOS;
    uint32_t fileType;
    uint32_t fileSubtype;
    uint32_t fileDateMS;
    uint32_t fileDateLS;
};
static_assert(sizeof(VersionFixedInfo) == 52,
              "the fixed information keeps its stored 52-byte form");

struct VersionTranslation {
    uint16_t language;
    uint16_t codePage;
};

struct VersionStringEntry {
    const char* block;
    const char* key;
    const char* value;
};

struct VersionRecord {
    VersionFixedInfo fixed;
    std::span<const VersionTranslation> translations;
    std::span<const VersionStringEntry> strings;
};

const VersionRecord& ProgramVersionRecord();
