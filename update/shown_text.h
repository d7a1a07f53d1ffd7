#pragma once

#include <string>
#include <string_view>

// `text` from outside the program (a file name, a history field, a line of a
// device run) made safe to show on a terminal or to write as one line of a
// log: every control character (C0, DEL, and C1 as UTF-8) becomes a visible
// escape ("\n", "\t", "\r", "\x1b", "\u009b"), so that it can neither move the
// cursor, recolour the screen nor start a line that seems to be the program's
// own; so does every control of the text's direction (U+202A to U+202E, U+2066
// to U+2069: "\u202e"), so that it cannot turn around what follows it.
// Everything else is kept as it is.
std::string ShownSafely(std::string_view text);
