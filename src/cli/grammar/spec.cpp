// How options are shown in usage lines, messages and the help's option column.
#include "cli/grammar/spec.hpp"

namespace qx::cli {

std::string OptionSpec::display() const {
  if (positional) {
    const std::string name = value_names.empty() ? id : value_names.front();
    std::string out = required ? "<" + name + ">" : "[" + name + "]";
    if (max_values != 1) out += "...";
    return out;
  }
  std::string out = "--" + long_name;
  if (!takes_value()) return out;
  if (min_values == 0 && max_values == 1) {
    out += " [<" + value_names.front() + ">]";
  } else if (min_values == 0) {
    out += " [<" + value_names.front() + ">...]";
  } else if (max_values == -1) {
    out += " <" + value_names.front() + ">...";
  } else {
    for (const auto& v : value_names) out += " <" + v + ">";
  }
  return out;
}

std::string OptionSpec::help_spec() const {
  if (positional) return display();
  std::string out = short_name ? std::string("-") + short_name + ", " : std::string("    ");
  return out + display();
}

const CommandSpec* CommandSpec::find_subcommand(std::string_view wanted) const {
  for (const auto& s : subcommands) {
    if (s.name == wanted) return &s;
  }
  return nullptr;
}

}  // namespace qx::cli
