/*
 * Asks isatty about the standard streams; UTF-8 output needs no setup here.
 */
#include "platform/terminal.h"

#include <unistd.h>

bool StandardOutputIsTerminal() {
    return isatty(STDOUT_FILENO) != 0;
}

bool StandardInputIsTerminal() {
    return isatty(STDIN_FILENO) != 0;
}

void ShowUtf8OnTerminal() {}
