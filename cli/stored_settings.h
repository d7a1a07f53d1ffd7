#pragma once

#include <string>

// Where the wizard keeps its per-user settings. Linux: the file
// $XDG_CONFIG_HOME/Velmora/TarvikUpdater.conf (default ~/.config/...), group
// Settings. Windows: the registry key
// HKEY_CURRENT_USER\Software\Velmora\TarvikUpdater\Settings, given without its
// root.
std::string WizardSettingsPath();

// The SerialPort setting that the wizard stores when its Connect page is left,
// read from the settings at `path` (as WizardSettingsPath gives it); 1 (the
// wizard's default) when the settings or the key are missing, -1 when the
// wizard stored "no port selected". On Linux only a plain file of at most
// 64 KiB is read; anything else counts as missing.
int StoredSerialPort(const std::string& path);
