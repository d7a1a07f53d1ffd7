#include "app/settings.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QStandardPaths>

#include "platform/small_file.h"

namespace {

const QString kOrganisation = QStringLiteral("Velmora");

// The wizard's settings file holds four values; anything near this size is
// not one.
constexpr std::size_t kMaxSettingsBytes = 64 * 1024;

}  // namespace

QString UserSettingsPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QLatin1Char('/') + kOrganisation + QLatin1Char('/') +
           QCoreApplication::applicationName() + QStringLiteral(".conf");
}

std::unique_ptr<QSettings> OpenUserSettings() {
    // QSettings reads its file whole the moment it is made; a file that never
    // ends (a link to /dev/zero) would take all memory. Such a file is left
    // alone, and the wizard runs on its defaults with settings it cannot keep.
    std::string content;
    const SmallFileStatus status =
        ReadSmallFile(UserSettingsPath().toStdString(), kMaxSettingsBytes, content);
    std::unique_ptr<QSettings> settings;
    if (status == SmallFileStatus::kNotAFile || status == SmallFileStatus::kTooLarge) {
        settings = std::make_unique<QSettings>(QString(), QSettings::IniFormat);
    } else {
        settings = std::make_unique<QSettings>(kOrganisation, QCoreApplication::applicationName());
    }
    settings->beginGroup(QStringLiteral("Settings"));
    return settings;
}
