#include "app/qt_translation.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QLibraryInfo>
#include <QtCore/QString>

CQtTranslation::CQtTranslation(const std::string& language) {
    if (language == "en" || QCoreApplication::instance() == nullptr) {
        return;
    }
    // The distribution installs Qt's translations where Qt itself looks for
    // them; qtbase holds the texts of the widgets the wizard uses.
    if (m_translator.load(QStringLiteral("qtbase_") + QString::fromStdString(language),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        m_bInstalled = QCoreApplication::installTranslator(&m_translator);
    }
}

CQtTranslation::~CQtTranslation() {
    if (m_bInstalled) {
        QCoreApplication::removeTranslator(&m_translator);
    }
}
