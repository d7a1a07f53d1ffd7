#include "app/xcolor_static.h"

CXColorStatic::CXColorStatic(QWidget* parent)
    : QLabel(parent), m_crText(palette().color(QPalette::ButtonText)) {
    setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ApplyTextColor(m_crText);
}

void CXColorStatic::ApplyTextColor(const QColor& color) {
    m_crText = color;
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::Disabled, QPalette::WindowText, color);
    setPalette(pal);
    repaint();
}

void CXColorStatic::ApplyBold(bool bold) {
    m_bBold = bold;
    QFont f = font();
    f.setWeight(bold ? QFont::Bold : QFont::Normal);
    setFont(f);
    repaint();
}
