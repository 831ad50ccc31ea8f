// How options are shown in usage lines, messages and the help's option column.
#include "cli/grammar/spec.hpp"

#include <stdexcept>

namespace qx::cli {

// Turns table entries into the text shown to users, and finds the entry that a subcommand name
// stands for. The help column extends the usage form, so a change to one shows in both. Lookup
// passes through resolved(), which builds an entry listed by name on first use and keeps the
// result.
std::string OptionSpec::display() const {
  if (positional) {
    const std::string name = value_names.empty() ? id : value_names.front();
    std::string out = required ? "<" + name + ">" : "[" + name + "]";
    if (max_values != 1) out += "...";
    return out;
  }
  std::string out = "--" + long_name;
  if (!takes_value()) return out;
  // From here on, front() needs at least one value name.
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
  // Four spaces match the width of "-i, ", so long names line up.
  std::string out = short_name ? std::string("-") + short_name + ", " : std::string("    ");
  return out + display();
}

std::string OptionSpec::file_label() const {
  if (positional) return "<" + (value_names.empty() ? id : value_names.front()) + ">";
  return "--" + long_name;
}

const CommandSpec& CommandSpec::resolved() const {
  if (build == nullptr) return *this;
  if (!built_) {
    auto whole = std::make_shared<CommandSpec>(build());
    // The result is returned without being resolved again, so it must be a whole entry under the
    // listed name.
    if (whole->name != name || whole->build != nullptr) {
      throw std::logic_error("the builder of command '" + name + "' made the entry '" + whole->name + "'");
    }
    built_ = std::move(whole);
  }
  return *built_;
}

const CommandSpec* CommandSpec::find_subcommand(std::string_view wanted) const {
  for (const auto& s : subcommands) {
    if (s.name == wanted) return &s.resolved();
  }
  return nullptr;
}

CommandSpec listed_command(std::string name, CommandSpec (*build)()) {
  CommandSpec c;
  c.name = std::move(name);
  c.build = build;
  return c;
}

}  // namespace qx::cli
