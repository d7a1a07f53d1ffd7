#pragma once

#include <string>

// The locale that decides the language of the texts, as language_TERRITORY
// ("de_CH"). Linux: the first of LC_ALL, LC_MESSAGES and LANG that is set and
// not empty; empty when none is. Windows: the user's language of the user
// interface.
std::string SystemLocale();

// The language of the error texts, from that locale: "de" when it is German,
// otherwise "en".
const char* SystemLanguageCode();
