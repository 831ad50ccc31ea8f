// In-process parsing of a command line against the real command tree.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/grammar/binned_records.hpp"
#include "cli/grammar/churn_records.hpp"
#include "cli/grammar/combination_records.hpp"
#include "cli/grammar/extract.hpp"
#include "cli/grammar/fit_records.hpp"
#include "cli/grammar/groups_records.hpp"
#include "cli/grammar/import_records.hpp"
#include "cli/grammar/m15_records.hpp"
#include "cli/grammar/parser.hpp"
#include "cli/grammar/pipeline_records.hpp"
#include "cli/grammar/report_records.hpp"
#include "cli/grammar/simplify_records.hpp"
#include "cli/grammar/survival_records.hpp"
#include "cli/grammar/timeseries_records.hpp"
#include "cli/grammar/tree.hpp"
#include "cli/grammar/unbinned_records.hpp"
#include "cli/grammar/validation_records.hpp"
#include "cli/grammar/viz_records.hpp"

namespace qx::cli::testing {

// Turns argument lists into typed command records without starting the program. Arguments are
// first matched against the command tree, then the match is converted to a Cli, and a failure at
// either step ends the parse. Exactly one of the two members is set: cli on success, exit on
// failure.
struct Parsed {
  std::optional<Cli> cli;
  std::optional<ParseExit> exit;
};

// Built on the first call and shared by later ones, so matching and extraction see the same tree.
inline const CommandSpec& test_root() {
  static const CommandSpec root = build_root_command();
  return root;
}

inline Parsed parse(const std::vector<std::string>& args) {
  auto matched = parse_command_line(test_root(), args, "tarvelin", ParseStyles{});
  if (!matched) return {std::nullopt, matched.error()};
  auto cli = cli_from_parsed(test_root(), *matched);
  // An extraction error supplies only a message, so it is wrapped as a ParseExit and callers find
  // both kinds of failure in exit.
  if (!cli) return {std::nullopt, ParseExit{2, true, cli.error().message}};
  return {std::move(*cli), std::nullopt};
}

// T must suit the command that args select. A failed parse throws with its text, and the record is
// returned by value because p ends here.
template <class T>
T record(const std::vector<std::string>& args) {
  Parsed p = parse(args);
  if (!p.cli) throw std::runtime_error("parse failed: " + p.exit->text);
  return p.cli->command.as<T>();
}

}  // namespace qx::cli::testing
