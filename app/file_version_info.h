#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "resources/version_record.h"

// A program's version information: the fixed version numbers and twelve text
// values, read from the string block of the translation that best fits the
// user's language.
class CFileVersionInfo {
public:
    CFileVersionInfo();
    virtual ~CFileVersionInfo() = default;

    virtual void Reset();

    // Reads `record` for a user whose language id is `userLanguage` (0x0407
    // German, 0x0409 English, ...). A record that lacks some keys still loads.
    bool LoadFromRecord(const VersionRecord& record, uint16_t userLanguage);
    // Reads the running program's own record for the user's language.
    bool LoadFromModule();

    const VersionFixedInfo& FixedInfo() const { return m_fixedInfo; }
    std::string FileVersionString() const { return m_strFileVersion; }
    // The value of one of the twelve keys ("CompanyName", ...); empty when unknown.
    std::string Value(const std::string& key) const;

private:
    struct KeyField {
        const char* key;
        std::string CFileVersionInfo::*field;
    };
    // The twelve keys in their fixed order, each with the field it fills.
    static const std::array<KeyField, 12>& KeyFields();

    VersionFixedInfo m_fixedInfo{};
    std::string m_strCompanyName;
    std::string m_strFileDescription;
    std::string m_strFileVersion;
    std::string m_strInternalName;
    std::string m_strLegalCopyright;
    std::string m_strOriginalFileName;
    std::string m_strProductName;
    std::string m_strProductVersion;
    std::string m_strComments;
    std::string m_strLegalTrademarks;
    std::string m_strPrivateBuild;
    std::string m_strSpecialBuild;
};

// The user's language as a Windows-style language id, from the locale
// (LC_ALL, else LC_MESSAGES, else LANG): German 0x0407 (0x0807 Switzerland,
// 0x0C07 Austria), anything else English 0x0409.
uint16_t UserDefaultLangId();
