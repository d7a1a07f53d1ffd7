#pragma once

// The language of the error texts, from the locale: the first of LC_ALL,
// LC_MESSAGES and LANG that is set and not empty; "de" when it starts with
// "de", otherwise "en".
const char* SystemLanguageCode();
