// Texts from a patch set as its error messages show them. Names and paths
// come from a document anyone may have written: a line break would split
// the message, a control character would reach the terminal, and a name of
// megabytes (or a list of a hundred thousand) would bury the one line the
// user needs. Each text is cut, and escaped when it is not plain.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace qx::translate::pyhf {

// Texts longer than this are cut in messages.
inline constexpr std::size_t kShownTextLimit = 80;
// A list of names shows at most this many.
inline constexpr std::size_t kShownNameCount = 20;

// Double-quoted and escaped as a JSON string, cut at a character boundary
// after kShownTextLimit bytes and then followed by its length:
// "abc..." (200000 bytes).
std::string quoted_text(std::string_view text);

// A plain text (at most kShownTextLimit bytes of well-formed UTF-8 without
// control characters or quotes) as it stands, else quoted_text.
std::string shown_text(std::string_view text);

// 'name' for a plain name, else quoted_text(name).
std::string shown_name(std::string_view name);

// The names in order, each as shown_text, joined by ", "; past
// kShownNameCount names the list ends with ", ... (N names in all)".
std::string shown_name_list(std::span<const std::string> names);

}  // namespace qx::translate::pyhf
