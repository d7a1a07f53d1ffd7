#pragma once

#include <QtCore/QString>

#include <functional>
#include <ostream>
#include <string>

// Readable failure messages for texts of the widgets.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

// The GUI tests run the real widgets on the offscreen platform, with their
// per-user settings in a private folder.

// Runs the event loop until `done` holds or timeoutMs passed; returns `done`.
bool WaitFor(const std::function<bool()>& done, int timeoutMs);

// Saves a picture of `widget` as <screenshot folder>/<language>/<name>.png.
class QWidget;
void SaveScreenshot(QWidget* widget, const std::string& language, const std::string& name);
