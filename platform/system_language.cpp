/*
 * Finds the locale in the environment and picks the language of the texts from it.
 */
#include "platform/system_language.h"

#include <cstdlib>
#include <initializer_list>

std::string SystemLocale() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && value[0] != '\0') {
            return value;
        }
    }
    return std::string();
}

const char* SystemLanguageCode() {
    // Only a locale beginning with "de", such as "de_CH", gives German.
    return SystemLocale().starts_with("de") ? "de" : "en";
}
