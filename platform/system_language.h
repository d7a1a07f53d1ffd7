#pragma once

#include <string>

// The locale that decides the language of the texts: the first of LC_ALL,
// LC_MESSAGES and LANG that is set and not empty; empty when none is.
std::string SystemLocale();

// The language of the error texts, from that locale: "de" when it starts with
// "de", otherwise "en".
const char* SystemLanguageCode();
