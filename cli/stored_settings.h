#pragma once

#include <string>

// The wizard's per-user settings file: group Settings of
// $XDG_CONFIG_HOME/Velmora/TarvikUpdater.conf (default ~/.config/...).
std::string WizardSettingsPath();

// The SerialPort setting that the wizard stores when its Connect page is left,
// read from the settings file at `path`; 1 (the wizard's default) when the file
// or the key is missing, -1 when the wizard stored "no port selected". Only a
// plain file of at most 64 KiB is read; anything else counts as missing.
int StoredSerialPort(const std::string& path);
