#pragma once

#include <QtWidgets/QApplication>

// The application object: sets up the per-user settings' owner, runs the
// wizard modally, and ends the program when the wizard ends.
class CQuendar : public QApplication {
    Q_OBJECT
public:
    CQuendar(int& argc, char** argv);

    int InitInstance();
};
