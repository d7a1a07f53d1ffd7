#include "app/settings.h"

#include <QtCore/QCoreApplication>

std::unique_ptr<QSettings> OpenUserSettings() {
    auto settings =
        std::make_unique<QSettings>(QStringLiteral("Velmora"), QCoreApplication::applicationName());
    settings->beginGroup(QStringLiteral("Settings"));
    return settings;
}
