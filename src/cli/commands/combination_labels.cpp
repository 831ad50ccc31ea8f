// Label checks and file-stem labels of the multi-input combination commands.
#include "cli/commands/combination_labels.hpp"

#include "core/text_utf8.hpp"

namespace qx::cli::commands::combination {

HandlerResult check_label_count(std::size_t n_labels, std::size_t n_inputs) {
  if (n_labels == 0 || n_labels == n_inputs) return {};
  return support::cmd_fail("--label must be omitted or provided exactly once per --input (got " +
                           std::to_string(n_labels) + " labels for " + std::to_string(n_inputs) + " inputs)");
}

std::string file_stem_label(const std::filesystem::path& path) {
  // The last element that names something: empty elements (a trailing
  // separator) and "." elements do not count; the root does not name a file.
  std::string name;
  bool found = false;
  for (const auto& element : path) {
    const std::string& text = element.native();
    if (text.empty() || text == ".") continue;
    found = true;
    name = text;
  }
  if (!found || name == ".." || name == path.root_directory().native() || name == path.root_name().native()) {
    return "artifact";
  }
  const std::size_t dot = name.rfind('.');
  std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  if (!core::is_well_formed_utf8(stem)) return "artifact";
  return stem;
}

}  // namespace qx::cli::commands::combination
