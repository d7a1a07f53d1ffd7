#pragma once

// Whether the program's standard output or input is a terminal (on Windows a
// console) rather than a file or a pipe: a progress bar and questions are for
// a person only.
bool StandardOutputIsTerminal();
bool StandardInputIsTerminal();

// Makes the terminal show the program's UTF-8 text as such. A Linux terminal
// already does; a Windows console is switched to the UTF-8 code page.
void ShowUtf8OnTerminal();
