#pragma once

#include <QtCore/QSettings>

#include <memory>

// The per-user settings of the wizard: organisation "Velmora", the program's
// base name as application, opened on the group "Settings".
std::unique_ptr<QSettings> OpenUserSettings();
