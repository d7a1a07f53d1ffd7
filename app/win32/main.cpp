#include <windows.h>

#include <commctrl.h>

#include "app/win32/updater_property_sheet.h"
#include "platform/system_language.h"

// The application object's start-up: the common controls, then the wizard,
// run modally; the program ends with it.
int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, PWSTR /*commandLine*/,
                    int /*show*/) {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&controls);
    CUpdaterPropertySheet sheet(SystemLanguageCode());
    sheet.DoModal();
    return 0;
}
