#pragma once

#include <map>

#include "app/flow/page_view.h"

class QWidget;

// Draws what the wizard's flow says a page shows onto the page's widgets: the
// control of each id gets its text, colour, weight and visibility. Widgets
// change only where they differ, so a redraw per progress step costs little.
void DrawControl(QWidget* control, const ControlView& view);
void DrawPage(const std::map<int, QWidget*>& controls, const PageView& view);
