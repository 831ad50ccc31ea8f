// The parsed command line `Cli`: the three global options and the record of
// the chosen command, held with the table entry of that command (which says
// how it runs: grammar/actions.hpp). The records themselves are declared per
// family in grammar/<family>_records.hpp.
#pragma once

#include <any>
#include <filesystem>
#include <optional>

#include "cli/grammar/spec.hpp"
#include "cli/grammar/value_lists.hpp"
#include "core/log.hpp"

namespace qx::cli {

namespace args {
struct Version {};  // `version`: no fields
}  // namespace args

// The record of the chosen leaf command and its entry in the command table.
// The entry belongs to the command tree the line was parsed with, which must
// outlive this value.
class CommandRecord {
 public:
  CommandRecord(std::any record, const CommandSpec& spec) : record_(std::move(record)), spec_(&spec) {}

  // The entry of the chosen command: its name, policy and actions.
  const CommandSpec& spec() const { return *spec_; }
  // The record as its type-erased value (what the actions take).
  const std::any& value() const { return record_; }

  template <class R>
  bool holds() const {
    return std::any_cast<R>(&record_) != nullptr;
  }
  // The record as R; throws std::bad_any_cast when it is another command's.
  template <class R>
  const R& as() const {
    return std::any_cast<const R&>(record_);
  }

 private:
  std::any record_;
  const CommandSpec* spec_;
};

struct Cli {
  core::log::Level log_level = core::log::Level::Warn;
  std::optional<std::filesystem::path> bundle;
  InterpDefaults interp_defaults = InterpDefaults::Root;
  CommandRecord command;
};

}  // namespace qx::cli
