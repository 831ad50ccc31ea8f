// In-process parsing of a command line against the real command tree.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/grammar/extract.hpp"
#include "cli/grammar/parser.hpp"
#include "cli/grammar/tree.hpp"

namespace qx::cli::testing {

struct Parsed {
  std::optional<Cli> cli;
  std::optional<ParseExit> exit;
};

inline const CommandSpec& test_root() {
  static const CommandSpec root = build_root_command();
  return root;
}

inline Parsed parse(const std::vector<std::string>& args) {
  auto matched = parse_command_line(test_root(), args, "tarvelin", ParseStyles{});
  if (!matched) return {std::nullopt, matched.error()};
  auto cli = cli_from_parsed(test_root(), *matched);
  if (!cli) return {std::nullopt, ParseExit{2, true, cli.error().message}};
  return {std::move(*cli), std::nullopt};
}

template <class T>
T record(const std::vector<std::string>& args) {
  Parsed p = parse(args);
  if (!p.cli) throw std::runtime_error("parse failed: " + p.exit->text);
  return std::get<T>(p.cli->command);
}

}  // namespace qx::cli::testing
