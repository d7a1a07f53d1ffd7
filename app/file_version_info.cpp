/*
 * Fills a version-info object from a version record: the fixed numbers as they are, and twelve
 * text values from the string block of one translation chosen for the user's language. A static
 * table of key names and member pointers lets Reset, Value and LoadFromRecord walk the same twelve
 * fields in one order. LoadFromModule joins the program's own record with a language id taken from
 * the locale.
 */
#include "app/file_version_info.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string_view>

#include "platform/system_language.h"

namespace {

// Key names as the version API takes them; matching ignores case, as it does
// there, so the record's "OriginalFilename" answers "OriginalFileName".
bool SameKey(std::string_view a, std::string_view b) {
    // The two-range std::equal also needs equal lengths, so "FileVersionX" does not match
    // "FileVersion".
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

std::optional<VersionTranslation> ChooseTranslation(
    std::span<const VersionTranslation> translations, uint16_t userLanguage) {
    if (translations.empty()) {
        return std::nullopt;
    }
    auto find = [&](auto matches) -> std::optional<VersionTranslation> {
        for (const auto& t : translations) {
            if (matches(t.language)) {
                return t;
            }
        }
        return std::nullopt;
    };
    const auto exactly = [](uint16_t wanted) {
        return [wanted](uint16_t l) { return l == wanted; };
    };
    const auto lowByte = [](uint16_t wanted) {
        return [wanted](uint16_t l) { return (l & 0xFF) == (wanted & 0xFF); };
    };
    // All six searches run before the loop, and the first that found something wins: the user's
    // language exactly, then by low byte, then ids 0 and 9 each exactly and by low byte, else the
    // first translation. E.g. a user with 0x0807 and a record with 0x0409 and 0x0407 gets 0x0407
    // through the low byte.
    for (auto choice : {find(exactly(userLanguage)), find(lowByte(userLanguage)), find(exactly(0)),
                        find(lowByte(0)), find(exactly(9)), find(lowByte(9))}) {
        if (choice) {
            return choice;
        }
    }
    return translations.front();
}

}  // namespace

const std::array<CFileVersionInfo::KeyField, 12>& CFileVersionInfo::KeyFields() {
    static const std::array<KeyField, 12> fields{{
        {"CompanyName", &CFileVersionInfo::m_strCompanyName},
        {"FileDescription", &CFileVersionInfo::m_strFileDescription},
        {"FileVersion", &CFileVersionInfo::m_strFileVersion},
        {"InternalName", &CFileVersionInfo::m_strInternalName},
        {"LegalCopyright", &CFileVersionInfo::m_strLegalCopyright},
        {"OriginalFileName", &CFileVersionInfo::m_strOriginalFileName},
        {"ProductName", &CFileVersionInfo::m_strProductName},
        {"ProductVersion", &CFileVersionInfo::m_strProductVersion},
        {"Comments", &CFileVersionInfo::m_strComments},
        {"LegalTrademarks", &CFileVersionInfo::m_strLegalTrademarks},
        {"PrivateBuild", &CFileVersionInfo::m_strPrivateBuild},
        {"SpecialBuild", &CFileVersionInfo::m_strSpecialBuild},
    }};
    return fields;
}

CFileVersionInfo::CFileVersionInfo() {
    // Called from the constructor, this runs this class's Reset even for a subclass.
    Reset();
}

void CFileVersionInfo::Reset() {
    m_fixedInfo = VersionFixedInfo{};
    for (const auto& [key, field] : KeyFields()) {
        (this->*field).clear();
    }
}

std::string CFileVersionInfo::Value(const std::string& key) const {
    for (const auto& [name, field] : KeyFields()) {
        // An exact, case-sensitive match, unlike loading: Value("OriginalFilename") is empty.
        if (key == name) {
            return this->*field;
        }
    }
    return {};
}

bool CFileVersionInfo::LoadFromRecord(const VersionRecord& record, uint16_t userLanguage) {
    Reset();
    m_fixedInfo = record.fixed;

    const auto translation = ChooseTranslation(record.translations, userLanguage);
    if (!translation) {
        // Without any translation the fixed numbers still load and every text value stays empty.
        return true;
    }
    char block[9];
    // Eight hex digits, language then code page, plus the terminator: language 0x0407 with code
    // page 0x04B0 gives "040704B0".
    std::snprintf(block, sizeof block, "%04X%04X", translation->language, translation->codePage);

    for (const auto& [key, field] : KeyFields()) {
        for (const auto& entry : record.strings) {
            if (std::string_view(entry.block) == block && SameKey(entry.key, key)) {
                this->*field = entry.value;
                // The first matching entry wins for each key.
                break;
            }
        }
    }
    return true;
}

bool CFileVersionInfo::LoadFromModule() {
    return LoadFromRecord(ProgramVersionRecord(), UserDefaultLangId());
}

uint16_t UserDefaultLangId() {
    const std::string locale = SystemLocale();
    const std::string_view l = locale;
    // Only the first two characters decide German; "de_CH.UTF-8" has "_CH" at offset 2, and an
    // empty or short locale gives English.
    if (l.substr(0, 2) != "de") {
        return 0x0409;
    }
    if (l.substr(2, 3) == "_CH") {
        return 0x0807;
    }
    if (l.substr(2, 3) == "_AT") {
        return 0x0C07;
    }
    return 0x0407;
}
