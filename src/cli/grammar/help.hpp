// The generated help: the short form (-h) with one line per option, the long
// form (--help, the help subcommand) with each option's whole description,
// and the usage line shared with the error messages.
#pragma once

#include <string>
#include <vector>

#include "cli/grammar/spec.hpp"
#include "cli/grammar/style.hpp"

namespace qx::cli {

// The chain of commands from the root to the one whose help is shown.
struct CommandPath {
  std::string bin_name;                      // file name the program was started under
  std::vector<const CommandSpec*> commands;  // root first

  const CommandSpec& leaf() const { return *commands.back(); }
  const CommandSpec& root() const { return *commands.front(); }
  // "tarvelin viz pulls" (with the bin name in place of the root's name).
  std::string full_name() const;
};

// "tarvelin fit [OPTIONS] --input <INPUT>".
std::string usage_line(const CommandPath& path);
std::string render_help(const CommandPath& path, bool long_form, const Style& style);

}  // namespace qx::cli
