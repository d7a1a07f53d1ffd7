/*
 * Reads the user's interface language from the system, either as a locale name with an underscore
 * or as a two-letter code: "de" for German and "en" for any other language.
 */
#include "platform/system_language.h"

#include <windows.h>

#include <algorithm>

#include "platform/win32_text.h"

std::string SystemLocale() {
    const LCID language = MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT);
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    if (LCIDToLocaleName(language, name, LOCALE_NAME_MAX_LENGTH, 0) == 0) {
        return std::string();
    }
    // "de-CH" becomes "de_CH", the form the callers compare against.
    std::string locale = Utf8FromWide(name);
    std::replace(locale.begin(), locale.end(), '-', '_');
    return locale;
}

const char* SystemLanguageCode() {
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_GERMAN ? "de" : "en";
}
