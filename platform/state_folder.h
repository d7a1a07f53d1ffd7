#pragma once

#include <string>

// This user's folder for what the program's runs leave behind (the update
// log) when the program's own folder cannot take it, as for a program that
// was installed for all users. Linux: $XDG_STATE_HOME/TarvikUpdater/, where
// XDG_STATE_HOME is used only when it is an absolute path, else
// ~/.local/state/TarvikUpdater/. Windows: %LOCALAPPDATA%\TarvikUpdater\.
// Made, with the folders above it, when missing; ends in the system's
// separator; empty when it cannot be made. UTF-8.
std::string UserStateFolder();

// True when this process may create files in `folder` (its permissions, and
// on Linux a file system mounted read-only, say no).
bool CanCreateFilesIn(const std::string& folder);
