/*
 * Sets the application's organisation name and window icon. InitInstance then runs the wizard
 * modally and returns zero however the wizard ends.
 */
#include "app/quendar.h"

#include <QtGui/QIcon>

#include "app/updater_property_sheet.h"

CQuendar::CQuendar(int& argc, char** argv) : QApplication(argc, argv) {
    setOrganizationName(QStringLiteral("Velmora"));
    setWindowIcon(QIcon(QStringLiteral(":/tarvik/tarvik-updater.png")));
}

int CQuendar::InitInstance() {
    CUpdaterPropertySheet sheet;
    sheet.exec();
    return 0;
}
