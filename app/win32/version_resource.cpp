/*
 * Reads the running program's own version resource through the Win32 version API and returns its
 * file version string, or nothing when the resource is missing or cannot be loaded. The fixed
 * block and the translation list are copied out of the raw data. Then each translation's string
 * block is queried for every key in kKeys. The values found are packed into a VersionRecord, which
 * CFileVersionInfo loads for the user's default language.
 */
#include "app/win32/version_resource.h"

#include <windows.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/file_version_info.h"
#include "platform/program_directory.h"
#include "platform/win32_text.h"

namespace {

// The keys a string block may hold, as the version reader asks for them.
constexpr std::array<const char*, 12> kKeys = {
    "CompanyName",    "FileDescription",  "FileVersion",  "InternalName",
    "LegalCopyright", "OriginalFilename", "ProductName",  "ProductVersion",
    "Comments",       "LegalTrademarks",  "PrivateBuild", "SpecialBuild"};

}  // namespace

std::optional<std::string> ProgramFileVersion() {
    const std::wstring path = WideFromUtf8(ExecutablePath());
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0) {
        return std::nullopt;
    }
    std::vector<BYTE> data(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) {
        return std::nullopt;
    }
    VersionFixedInfo fixed{};
    void* value = nullptr;
    UINT length = 0;
    // The fixed part is copied only when its length matches the struct exactly; otherwise `fixed`
    // stays zeroed.
    if (VerQueryValueW(data.data(), L"\\", &value, &length) && length == sizeof fixed) {
        std::memcpy(&fixed, value, sizeof fixed);
    }
    std::vector<VersionTranslation> translations;
    if (VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &value, &length)) {
        // The integer division keeps only whole translations, so a trailing partial entry is
        // dropped.
        translations.resize(length / sizeof(VersionTranslation));
        std::memcpy(translations.data(), value, translations.size() * sizeof(VersionTranslation));
    }
    // Every block's values, held here for the record's views.
    std::vector<std::string> texts;
    // Each found key pushes two strings, so this bound means `texts` never reallocates; a
    // reallocation could move short strings held inline and leave the c_str() pointers in
    // `entries` dangling.
    texts.reserve(translations.size() * kKeys.size() * 2);
    std::vector<VersionStringEntry> entries;
    for (const VersionTranslation& translation : translations) {
        char block[9];
        // Eight hex digits plus the terminator: language 0x0409 with code page 0x04B0 gives
        // "040904B0".
        std::snprintf(block, sizeof block, "%04X%04X", translation.language, translation.codePage);
        for (const char* key : kKeys) {
            const std::wstring query =
                L"\\StringFileInfo\\" + WideFromUtf8(block) + L"\\" + WideFromUtf8(key);
            // Keys that are absent or empty in a block add no entry.
            if (VerQueryValueW(data.data(), query.c_str(), &value, &length) && length > 0) {
                texts.push_back(block);
                const char* blockText = texts.back().c_str();
                texts.push_back(Utf8FromWide(static_cast<const wchar_t*>(value)));
                entries.push_back(VersionStringEntry{blockText, key, texts.back().c_str()});
            }
        }
    }
    const VersionRecord record{fixed, translations, entries};
    CFileVersionInfo version;
    if (!version.LoadFromRecord(record, UserDefaultLangId())) {
        return std::nullopt;
    }
    return version.FileVersionString();
}
