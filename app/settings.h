#pragma once

#include <QtCore/QSettings>

#include <memory>

// The per-user settings of the wizard: organisation "Velmora", the program's
// base name as application, opened on the group "Settings". Only a plain file
// of at most 64 KiB is read; with anything else at its place the settings
// start empty and are not stored.
std::unique_ptr<QSettings> OpenUserSettings();

// The file those settings live in ($XDG_CONFIG_HOME/Velmora/<program>.conf).
QString UserSettingsPath();
