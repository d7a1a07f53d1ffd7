/*
 * Copies a flow's page view onto Qt widgets control by control, touching a widget only where it
 * differs.
 */
#include "app/control_drawing.h"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>

#include "app/xcolor_static.h"

void DrawControl(QWidget* control, const ControlView& view) {
    const QString text = QString::fromStdString(view.text);
    if (auto* coloured = qobject_cast<CXColorStatic*>(control)) {
        const QColor button = coloured->palette().color(QPalette::ButtonText);
        // kButtonText resolves to the widget's own palette button-text colour; the other colours
        // are fixed values from RgbOf.
        const Rgb rgb = RgbOf(view.colour, Rgb{button.red(), button.green(), button.blue()});
        const QColor colour(rgb.red, rgb.green, rgb.blue);
        if (coloured->TextColor() != colour) {
            coloured->ApplyTextColor(colour);
        }
        if (coloured->IsBold() != view.bold) {
            coloured->ApplyBold(view.bold);
        }
    }
    // Only labels and buttons take the text; other widgets, such as a bar, ignore it.
    if (auto* label = qobject_cast<QLabel*>(control)) {
        if (label->text() != text) {
            label->setText(text);
        }
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        if (button->text() != text) {
            button->setText(text);
        }
    }
    // isHidden equal to visible means the widget is in the wrong state, e.g. hidden while it
    // should show.
    if (control->isHidden() == view.visible) {
        control->setVisible(view.visible);
    }
}

void DrawPage(const std::map<int, QWidget*>& controls, const PageView& view) {
    for (const auto& [id, control] : controls) {
        // Ids the view lacks keep their widget as it is, and view ids without a widget are
        // ignored.
        const auto shown = view.controls.find(id);
        if (shown != view.controls.end()) {
            DrawControl(control, shown->second);
        }
    }
}
