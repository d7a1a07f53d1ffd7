#pragma once

#include <QtGui/QColor>
#include <QtWidgets/QLabel>

// The colours the wizard gives its texts.
inline const QColor kTextBlack(0, 0, 0);
inline const QColor kTextGrey(128, 128, 128);
inline const QColor kTextRed(255, 0, 0);

// A static text drawn in a colour and weight of its own, transparently over its
// parent's background and word-wrapped, as the wizard's status lines are.
class CXColorStatic : public QLabel {
    Q_OBJECT
public:
    explicit CXColorStatic(QWidget* parent = nullptr);

    // Both take effect at once: the control repaints before they return.
    void ApplyTextColor(const QColor& color);
    void ApplyBold(bool bold);

    QColor TextColor() const { return m_crText; }
    bool IsBold() const { return m_bBold; }

    // A word-wrapped text asks for a reading width at the font in use (or its
    // longest word, when that is wider) and the height its lines take at that
    // width (or at its own width, when it is laid out wider), so that a layout
    // never squeezes it below what its text needs.
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QColor m_crText;
    bool m_bBold = false;
};
