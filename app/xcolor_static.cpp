#include "app/xcolor_static.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QResizeEvent>

#include <algorithm>

namespace {

// Wrapped texts are given room for about this many characters a line.
constexpr int kReadingWidthChars = 60;

}  // namespace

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

QSize CXColorStatic::minimumSizeHint() const {
    if (!wordWrap()) {
        return QLabel::minimumSizeHint();
    }
    // The same reading width whatever the text and its weight, so that a page
    // keeps its width while its texts change and turn bold; only a longer word
    // widens it.
    const QFontMetrics& fm = fontMetrics();
    QFont regular = font();
    regular.setWeight(QFont::Normal);
    const int readingWidth = kReadingWidthChars * QFontMetrics(regular).averageCharWidth();
    int longestWord = 0;
    static const QRegularExpression kSpace(QStringLiteral("\\s+"));
    for (const QString& word : text().split(kSpace, Qt::SkipEmptyParts)) {
        longestWord = std::max(longestWord, fm.horizontalAdvance(word));
    }
    const QMargins margins = contentsMargins();
    const int width =
        std::max(longestWord, readingWidth) + margins.left() + margins.right() + 2 * margin() + 1;
    if (text().isEmpty()) {
        return {width, QLabel::minimumSizeHint().height()};
    }
    // Laid out wider than that, the text takes fewer lines: a window with room
    // to spare keeps its size when the text changes.
    return {width, heightForWidth(std::max(width, this->width()))};
}

void CXColorStatic::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    // The lines the text takes follow the width: the layout asks again.
    if (wordWrap() && event->size().width() != event->oldSize().width()) {
        updateGeometry();
    }
}
