// Matching the process arguments against the command table. Help, version
// and every command-line error end the parse with the text to print, its
// stream and the exit code; otherwise the result is the tree of matched
// values (defaults applied, flags filled in) for the extraction.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "cli/grammar/help.hpp"
#include "cli/grammar/spec.hpp"
#include "cli/grammar/style.hpp"

namespace qx::cli {

struct ParseExit {
  int exit_code = 0;  // 0 for help and version, 2 for errors
  bool to_stderr = false;
  std::string text;
};

struct ParseStyles {
  Style out;  // for standard output (help, version)
  Style err;  // for standard error (errors, help of a bare group)
};

// `args` excludes the program path; `bin_name` is the file name the program
// was started under (shown in usage lines).
std::expected<Matched, ParseExit> parse_command_line(const CommandSpec& root, const std::vector<std::string>& args,
                                                     const std::string& bin_name, const ParseStyles& styles);

// "error: <message>" with optional tips, the usage line of `path` and the
// closing line pointing to --help.
std::string format_error(const CommandPath& path, const std::string& message, const std::vector<std::string>& tips,
                         const Style& style);

// Similarity of two names (Jaro), for the "tip:" lines.
double name_similarity(std::string_view a, std::string_view b);

}  // namespace qx::cli
