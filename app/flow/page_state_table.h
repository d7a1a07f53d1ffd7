#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/flow/page_view.h"
#include "app/flow/wizard_flow.h"

// Every state the wizard's pages show, with the texts and colours of each
// control in it: the one table that the faces' tests are driven by. A face
// test runs each row's `reach` on its own flow, in the table's order, draws,
// and compares what its controls show with the row.
struct PageStateRow {
    std::string name;
    WizardPageIndex page = kConnectPage;
    // The notifications and actions that lead from the row before to this one.
    std::function<void(WizardFlow&)> reach;
    PageView view;
    ButtonsView buttons;
};

std::vector<PageStateRow> PageStateTable(const std::string& language);
