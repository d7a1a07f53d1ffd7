#pragma once

#include <QtWidgets/QWidget>

#include <initializer_list>
#include <utility>

// Helpers the wizard's pages share for their controls.

// Gives each control of a page its member's name as its object name: the
// pages keep their controls to themselves, and tools and tests find them by
// the names the program uses.
inline void NameControls(std::initializer_list<std::pair<QWidget*, const char*>> controls) {
    for (const auto& [control, name] : controls) {
        control->setObjectName(QLatin1String(name));
    }
}

// Every control of `page` keeps its place while hidden, so that the page needs
// the same room whatever it shows and does not jump as controls appear.
inline void KeepPlacesWhenHidden(QWidget* page) {
    for (QWidget* w : page->findChildren<QWidget*>()) {
        QSizePolicy policy = w->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        w->setSizePolicy(policy);
    }
}
