#pragma once

#include <QtGui/QColor>
#include <QtWidgets/QLineEdit>

#include <string>

// An edit field that can restrict the characters typed into it (pasted text is
// not filtered) and paints its background by state: white while enabled, the
// button face while disabled.
class CMaskEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CMaskEdit(QWidget* parent = nullptr);

    // Switches the filter on with these characters (at most 255 are kept); an
    // empty set changes nothing.
    void SetAcceptedChars(const std::string& chars);

    bool FilterOn() const { return m_bFilterOn; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void ApplyBackground();

    QColor m_crText{0, 0, 0};
    QColor m_crNormalBackground{255, 255, 255};
    QColor m_crDisabledBackground;
    std::string m_strAccepted;
    bool m_bFilterOn = false;
};
