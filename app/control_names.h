#pragma once

#include <QtWidgets/QWidget>

#include <initializer_list>
#include <utility>

// Gives each control of a page its member's name as its object name: the
// pages keep their controls to themselves, and tools and tests find them by
// the names the program uses.
inline void NameControls(std::initializer_list<std::pair<QWidget*, const char*>> controls) {
    for (const auto& [control, name] : controls) {
        control->setObjectName(QLatin1String(name));
    }
}
