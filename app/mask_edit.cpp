/*
 * Filters keystrokes in a line edit against a set of accepted ASCII characters, and keeps its base
 * and text colours in step with its enabled state. SetAcceptedChars switches the filter on. From
 * then on keyPressEvent drops any key that produces a character outside the set, except the
 * passing control codes. changeEvent reapplies the palette whenever the enabled state flips.
 */
#include "app/mask_edit.h"

#include <QtGui/QKeyEvent>

namespace {

// SetAcceptedChars cuts longer sets to this many characters.
constexpr std::size_t kMaxAcceptedChars = 255;

// Control characters that pass the filter: 2, backspace, paste (Ctrl+V) and
// cut (Ctrl+X). Copy (Ctrl+C) is not among them and is discarded.
bool IsPassingControlCode(const QKeyEvent* event) {
    if (event->key() == Qt::Key_Backspace) {
        return true;
    }
    if (event->modifiers() & Qt::ControlModifier) {
        return event->key() == Qt::Key_B || event->key() == Qt::Key_V || event->key() == Qt::Key_X;
    }
    return false;
}

// Keys that move the caret or focus produce no character and are never filtered.
bool ProducesCharacter(const QKeyEvent* event) {
    // A Ctrl combination counts as producing a character even when its text is empty, so it
    // reaches the control-code check.
    return (event->modifiers() & Qt::ControlModifier) || !event->text().isEmpty();
}

}  // namespace

CMaskEdit::CMaskEdit(QWidget* parent)
    : QLineEdit(parent), m_crDisabledBackground(palette().color(QPalette::Button)) {
    ApplyBackground();
}

void CMaskEdit::SetAcceptedChars(const std::string& chars) {
    if (chars.empty()) {
        return;
    }
    m_bFilterOn = true;
    m_strAccepted = chars.substr(0, kMaxAcceptedChars);
}

void CMaskEdit::keyPressEvent(QKeyEvent* event) {
    if (m_bFilterOn && ProducesCharacter(event) && !IsPassingControlCode(event)) {
        const QString typed = event->text();
        // A key gets through only as one ASCII character that is in the set and typed without
        // Ctrl. For example, Ctrl+A or an accented letter is swallowed: the event is accepted and
        // never passed to the base class.
        const bool accepted =
            typed.size() == 1 && typed.at(0).unicode() < 0x80 &&
            m_strAccepted.find(static_cast<char>(typed.at(0).unicode())) != std::string::npos &&
            !(event->modifiers() & Qt::ControlModifier);
        if (!accepted) {
            event->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

void CMaskEdit::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        ApplyBackground();
    }
}

// Sets Base and Text in all three colour groups, so the colours hold whether the window is active,
// inactive or disabled.
void CMaskEdit::ApplyBackground() {
    QPalette pal = palette();
    const QColor background = isEnabled() ? m_crNormalBackground : m_crDisabledBackground;
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::Base, background);
        pal.setColor(group, QPalette::Text, m_crText);
    }
    setPalette(pal);
}
