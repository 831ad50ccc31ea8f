// Text from input files made safe to print on a terminal: names in log
// lines, error messages and text reports come from documents a user may not
// have written, and a control character among them would reach the terminal
// as an escape sequence (moving the cursor, rewriting earlier lines, setting
// the window title).
#pragma once

#include <string>
#include <string_view>

namespace qx::core {

enum class LineBreaks { Escape, Keep };

// `text` with every C0 control (U+0000..U+001F), DEL and C1 control
// (U+0080..U+009F) written as an escape: "\n", "\r", "\t", "\x1b" for the
// ASCII ones, "\u{9b}" for C1. With LineBreaks::Keep, line feeds and tabs
// stay as they are. A byte that is not part of well-formed UTF-8 is written
// as "\xNN" too. A backslash is kept as it is, so the escape is for reading,
// not for undoing. Text without such characters comes back unchanged.
std::string escape_control_characters(std::string_view text, LineBreaks line_breaks = LineBreaks::Escape);

}  // namespace qx::core
