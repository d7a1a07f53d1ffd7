#pragma once

#include <QtCore/QTranslator>

#include <string>

// Qt's own texts (the standard buttons of message boxes and wizards, the
// texts of its dialogs) in the language of ours, installed in the application
// for as long as this object lives. English needs none; a missing translation
// leaves Qt's English.
class CQtTranslation {
public:
    explicit CQtTranslation(const std::string& language);
    ~CQtTranslation();
    CQtTranslation(const CQtTranslation&) = delete;
    CQtTranslation& operator=(const CQtTranslation&) = delete;

    bool Installed() const { return m_bInstalled; }

private:
    QTranslator m_translator;
    bool m_bInstalled = false;
};
