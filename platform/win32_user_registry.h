#pragma once

#include <optional>
#include <string>

// The value `name` of the key `subKey` under HKEY_CURRENT_USER, as text: a
// number as its signed decimal digits (as Qt reads back an int it stored), a
// string as UTF-8. Nothing when the key or the
// value is missing or holds another type.
std::optional<std::string> ReadUserRegistryValue(const std::string& subKey,
                                                 const std::string& name);

// Stores `number` as the DWORD value `name` of the key `subKey` under
// HKEY_CURRENT_USER, making the key when it is missing (as Qt's native settings
// store an int). False when the key cannot be made or written.
bool WriteUserRegistryNumber(const std::string& subKey, const std::string& name, int number);
