#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>

// Readable failure messages for texts of the widgets.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

// The GUI tests run the real widgets on the offscreen platform, with their
// per-user settings in a private folder.

// The control that `page` names `name` (the name of the page's member); a
// missing control ends the test program, as nothing after it could run.
template <class T>
T* Control(const QObject* page, const char* name) {
    T* control = page->findChild<T*>(QString::fromLatin1(name));
    if (control == nullptr) {
        std::fprintf(stderr, "no control %s\n", name);
        std::abort();
    }
    return control;
}

// Runs the event loop until `done` holds or timeoutMs passed; returns `done`.
bool WaitFor(const std::function<bool()>& done, int timeoutMs);

// Saves a picture of `widget` as <screenshot folder>/<language>/<name>.png.
class QWidget;
void SaveScreenshot(QWidget* widget, const std::string& language, const std::string& name);
