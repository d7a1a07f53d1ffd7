#pragma once

#include <QtGui/QPixmap>
#include <QtWidgets/QWizard>

#include "app/qt_dispatcher.h"

class QAbstractButton;

// The wizard's look: modern style with the header banner painted by the sheet
// itself across the whole header area (above the header's separator line), and
// the header texts drawn over it without a background of their own. It also
// owns the dispatcher through which other threads post calls to the sheet.
class CWizard97PropertySheet : public QWizard {
    Q_OBJECT
public:
    explicit CWizard97PropertySheet(QWidget* parent = nullptr);
    ~CWizard97PropertySheet() override;

    // Loads the banner from the program's resources; without it the wizard
    // runs with the toolkit's plain header.
    bool LoadHeaderBitmap();

    // Paints `banner` onto `area`: an unchanged copy when the sizes agree,
    // otherwise the whole banner stretched onto the whole area.
    static void PaintBanner(QPainter& painter, const QRect& area, const QPixmap& banner);

    OwnerThreadDispatcher& Dispatcher() { return m_dispatcher; }

    // Back, Next and Cancel together; a button changes only when it differs.
    void SetWizardButtonStates(bool back, bool next, bool cancel);

    // The header area of the current page in the sheet's coordinates; empty
    // when the page shows no header.
    QRect HeaderArea() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

    // The window's minimum size follows its pages: room for the largest
    // minimum of any page, so that no text is cut and the window keeps its
    // size from page to page; the window grows when a page comes to need more.
    void FitToPages();
    void ScheduleFitToPages();

private:
    QWidget* HeaderWidget() const;
    bool HeaderCondition() const;
    void WatchHeader();

    QtDispatcher m_dispatcher{this};
    QPixmap m_bmpHeader;
    QWidget* m_pWatchedHeader = nullptr;
    bool m_bFitPending = false;
    QSize m_sizeAroundPage;
};
