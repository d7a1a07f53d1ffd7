#include "platform/system_language.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

const char* SystemLanguageCode() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && value[0] != '\0') {
            return std::strncmp(value, "de", 2) == 0 ? "de" : "en";
        }
    }
    return "en";
}
