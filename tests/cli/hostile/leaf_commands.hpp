// Every leaf command of the command table, with the words that name it
// ("import", "histfactory"): the tables of hostile inputs and outputs are
// made from it, so that a new command or option is in them the day it is
// added.
#pragma once

#include <string>
#include <vector>

#include "../parse_helpers.hpp"

namespace qx::cli::testing {

struct Leaf {
  std::vector<std::string> words;  // "import", "histfactory"
  const CommandSpec* spec;
};

inline std::vector<Leaf> leaf_commands() {
  std::vector<Leaf> out;
  std::vector<Leaf> pending;
  for (const auto& c : test_root().subcommands) pending.push_back({{c.name}, &c.resolved()});
  while (!pending.empty()) {
    Leaf leaf = pending.back();
    pending.pop_back();
    if (!leaf.spec->is_group) {
      out.push_back(leaf);
      continue;
    }
    for (const auto& s : leaf.spec->subcommands) {
      Leaf sub = leaf;
      sub.words.push_back(s.name);
      sub.spec = &s.resolved();
      pending.push_back(sub);
    }
  }
  return out;
}

}  // namespace qx::cli::testing
