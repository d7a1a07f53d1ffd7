/*
 * Tells whether standard output or input is a console by whether its console mode can be read, and
 * switches console output to UTF-8.
 */
#include "platform/terminal.h"

#include <windows.h>

namespace {

bool IsConsole(DWORD which) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(which), &mode) != FALSE;
}

}  // namespace

bool StandardOutputIsTerminal() {
    return IsConsole(STD_OUTPUT_HANDLE);
}

bool StandardInputIsTerminal() {
    return IsConsole(STD_INPUT_HANDLE);
}

void ShowUtf8OnTerminal() {
    SetConsoleOutputCP(CP_UTF8);
}
