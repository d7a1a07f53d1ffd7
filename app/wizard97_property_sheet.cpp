#include "app/wizard97_property_sheet.h"

#include <QtGui/QPaintEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>

namespace {

// The toolkit's header widget draws its separator over its two bottom rows.
constexpr int kSeparatorRows = 2;

}  // namespace

CWizard97PropertySheet::CWizard97PropertySheet(QWidget* parent) : QWizard(parent) {
    setWizardStyle(QWizard::ModernStyle);
    setOption(QWizard::NoCancelButtonOnLastPage, false);
    setButtonLayout({QWizard::Stretch, QWizard::BackButton, QWizard::NextButton,
                     QWizard::FinishButton, QWizard::CancelButton});
    connect(this, &QWizard::currentIdChanged, this, [this] { ScheduleFitToPages(); });
}

CWizard97PropertySheet::~CWizard97PropertySheet() = default;

bool CWizard97PropertySheet::LoadHeaderBitmap() {
    m_bmpHeader = QPixmap(QStringLiteral(":/tarvik/banner_136.png"));
    if (m_bmpHeader.isNull()) {
        return false;
    }
    WatchHeader();
    return true;
}

void CWizard97PropertySheet::WatchHeader() {
    QWidget* header = HeaderWidget();
    if (header != nullptr && header != m_pWatchedHeader) {
        header->installEventFilter(this);
        m_pWatchedHeader = header;
    }
}

void CWizard97PropertySheet::showEvent(QShowEvent* event) {
    QWizard::showEvent(event);
    // A page's texts change while it is shown; its layout then asks to be redone.
    for (int id : pageIds()) {
        page(id)->installEventFilter(this);
    }
    FitToPages();
    // The toolkit builds its header when the sheet is first laid out.
    if (!m_bmpHeader.isNull()) {
        WatchHeader();
        if (m_pWatchedHeader != nullptr) {
            m_pWatchedHeader->update();
        }
    }
}

QWidget* CWizard97PropertySheet::HeaderWidget() const {
    // The toolkit's header is a plain widget of the sheet holding the title,
    // subtitle and logo labels, outside every page.
    for (QWidget* child : findChildren<QWidget*>()) {
        if (child->metaObject() != &QWidget::staticMetaObject ||
            child->findChildren<QLabel*>(Qt::FindDirectChildrenOnly).size() < 2) {
            continue;
        }
        bool insidePage = false;
        for (QWidget* w = child->parentWidget(); w != nullptr && w != this; w = w->parentWidget()) {
            insidePage = insidePage || qobject_cast<QWizardPage*>(w) != nullptr;
        }
        if (!insidePage) {
            return child;
        }
    }
    return nullptr;
}

bool CWizard97PropertySheet::HeaderCondition() const {
    const QWidget* header = HeaderWidget();
    return !m_bmpHeader.isNull() && currentPage() != nullptr && !currentPage()->title().isEmpty() &&
           header != nullptr && header->isVisible();
}

QRect CWizard97PropertySheet::HeaderArea() const {
    if (!HeaderCondition()) {
        return {};
    }
    const QWidget* header = HeaderWidget();
    const QRect area(0, 0, header->width(), header->height() - kSeparatorRows);
    return QRect(header->mapTo(this, area.topLeft()), area.size());
}

void CWizard97PropertySheet::PaintBanner(QPainter& painter, const QRect& area,
                                         const QPixmap& banner) {
    if (area.size() == banner.size()) {
        painter.drawPixmap(area.topLeft(), banner);
        return;
    }
    // Whatever size the window and the system's font give the header, the
    // whole banner covers the whole area, smoothed as it is scaled.
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(area, banner, banner.rect());
    painter.restore();
}

void CWizard97PropertySheet::FitToPages() {
    const QWizardPage* current = currentPage();
    if (current == nullptr || !isVisible()) {
        return;
    }
    QSize pages;
    for (int id : pageIds()) {
        pages = pages.expandedTo(page(id)->minimumSizeHint());
    }
    // Header, buttons and margins around the page. They can be read off a page
    // that the window's layout gave more than its minimum; a page at its
    // minimum may have grown past its room, so then the last reading holds.
    const QSize pageMinimum = current->minimumSizeHint();
    if (current->width() > pageMinimum.width() && current->height() > pageMinimum.height()) {
        m_sizeAroundPage = size() - current->size();
    }
    const QSize around = m_sizeAroundPage;
    if (!around.isValid()) {
        return;
    }
    const QSize needed = pages + around;
    if (minimumSize() != needed) {
        setMinimumSize(needed);
    }
    if (width() < needed.width() || height() < needed.height()) {
        resize(size().expandedTo(needed));
    }
}

void CWizard97PropertySheet::ScheduleFitToPages() {
    // Once the page and the frames around it have redone their layouts.
    if (m_bFitPending) {
        return;
    }
    m_bFitPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_bFitPending = false;
            FitToPages();
        },
        Qt::QueuedConnection);
}

bool CWizard97PropertySheet::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::LayoutRequest && qobject_cast<QWizardPage*>(watched) != nullptr) {
        ScheduleFitToPages();
        return QWizard::eventFilter(watched, event);
    }
    if (event->type() != QEvent::Paint || watched != HeaderWidget() || !HeaderCondition()) {
        return QWizard::eventFilter(watched, event);
    }
    auto* header = static_cast<QWidget*>(watched);
    QPainter painter(header);
    const int separatorTop = header->height() - kSeparatorRows;
    PaintBanner(painter, QRect(0, 0, header->width(), separatorTop), m_bmpHeader);
    const QPalette& pal = header->palette();
    painter.setPen(pal.mid().color());
    painter.drawLine(0, separatorTop, header->width() - 1, separatorTop);
    painter.setPen(pal.base().color());
    painter.drawLine(0, separatorTop + 1, header->width() - 1, separatorTop + 1);
    return true;
}

void CWizard97PropertySheet::SetWizardButtonStates(bool back, bool next, bool cancel) {
    const std::pair<QWizard::WizardButton, bool> wanted[] = {
        {QWizard::BackButton, back}, {QWizard::NextButton, next}, {QWizard::CancelButton, cancel}};
    for (const auto& [which, enabled] : wanted) {
        QAbstractButton* b = button(which);
        if (b->isEnabled() != enabled) {
            b->setEnabled(enabled);
        }
    }
}
