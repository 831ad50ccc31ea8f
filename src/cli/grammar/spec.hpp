// The declarative command table: one CommandSpec per command or group, one
// OptionSpec per option. The same entries drive the parser, the help printer
// and the filling of the typed records; nothing else describes the grammar.
#pragma once

#include <any>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/grammar/policy.hpp"
#include "cli/grammar/value_lists.hpp"
#include "cli/grammar/values.hpp"
#include "core/log.hpp"

namespace qx::cli {

enum class ValueKind : std::uint8_t {
  Flag,        // no value
  Bool,        // true or false; given without a value it means true
  Path,        // non-empty text
  Text,        // any valid UTF-8 text, empty included
  Unsigned,    // unsigned machine-word integer
  U64,         // unsigned 64-bit integer over the full range
  U32,         // unsigned 32-bit integer, kept as a 64-bit value
  Float,       // 64-bit float
  Choice,      // member of a value list, kept as the member's position
  ChoiceText,  // member of a fixed list, kept as the text itself
  NameValue,   // NAME=VALUE
  Shard,       // INDEX/TOTAL
  LogLevel,    // the log level reader
};

// What a path option names, for the checks before the run (preflight.cpp):
// every file a command writes is compared with every file it reads.
enum class PathRole : std::uint8_t {
  Reads,       // a file the command reads (the role of a path option unless said otherwise)
  Writes,      // a file the command writes ("-": standard output)
  WritesInto,  // a directory the command writes files into (its table row lists them)
  Updates,     // a file the command reads, then replaces by a new version (a lock file)
  Folder,      // a directory the command reads or keeps things in; not itself a file
  Program,     // a program the command runs (an interpreter)
  Mentioned,   // a path the command writes into a document for a later command; not used here
};

// A member of a value list as kept after parsing: the list is its type identity.
struct ChoiceValue {
  const ChoiceList* list = nullptr;
  std::size_t index = 0;
};

// One parsed value, tagged with its type.
using Value = std::variant<bool, std::string, std::uint64_t, double, ChoiceValue, NameValue, Shard, core::log::Level>;

// Writes the values of one option into a field of a record: the field's
// offset in the record and a writer for the field's type (one writer per
// field type, shared by every command). The writer throws std::logic_error
// when the field type does not match the declared value kind: that is a
// defect of the build, not of the input.
struct FieldSetter {
  void (*assign)(void* field, std::vector<Value>&& values) = nullptr;
  std::ptrdiff_t offset = 0;
  // The paths held by the field, for a field that holds paths (a path, an
  // optional one or a list); null for other fields.
  std::vector<std::string> (*paths)(const void* field) = nullptr;

  std::vector<std::string> paths_in(const void* record) const {
    return paths ? paths(static_cast<const char*>(record) + offset) : std::vector<std::string>{};
  }

  void operator()(void* record, std::vector<Value>&& values) const {
    assign(static_cast<char*>(record) + offset, std::move(values));
  }
};

struct OptionSpec {
  std::string id;                        // snake case identifier, the record field
  std::string long_name;                 // without "--"; empty for a positional argument
  char short_name = 0;                   // 0 when the option has no short form
  std::vector<std::string> value_names;  // e.g. {"INPUT"}, {"LOW", "HIGH"}; empty for flags
  ValueKind kind = ValueKind::Flag;
  PathRole role = PathRole::Reads;         // for Path
  std::vector<std::string> written_names;  // WritesInto: the files the command writes into the directory
  bool written_replace_links = false;      // WritesInto: a link in the directory is replaced, not followed
  const ChoiceList* choices = nullptr;  // for Choice and ChoiceText
  std::optional<std::string> default_text;
  bool required = false;
  bool repeatable = false;  // may occur more than once; values appended
  char delimiter = 0;       // ',' splits each value word
  int min_values = 1;       // value words per occurrence
  int max_values = 1;       // -1 for no limit
  bool positional = false;
  bool global = false;
  std::vector<std::string> requires_ids;         // ids that must be present when this one is
  std::vector<std::string> conflicts_ids;        // ids that must be absent when this one is present
  std::vector<std::string> required_unless_ids;  // required unless one of these ids is present
  std::string known_elsewhere_as;                // another tool's long name for it (pyhf's), for a tip
  std::string help;                              // first paragraph
  std::string long_help;                         // whole description when it has more than one paragraph
  FieldSetter set;

  bool takes_value() const { return kind != ValueKind::Flag; }
  // How the option is shown in usage and messages: "--input <INPUT>",
  // "--overwrite", "[INPUTS]...", "--seeds <SEEDS>...".
  std::string display() const;
  // The option column of the help: "-i, --input <INPUT>" / "    --threads <THREADS>".
  std::string help_spec() const;
  // The option as the checks of its files name it: "--input", "<INPUTS>".
  std::string file_label() const;
};

// The matched values of one command level, consumed by the extraction.
struct Matched {
  std::map<std::string, std::vector<Value>> values;  // by option id, command-line order
  std::map<std::string, int> occurrences;            // by option id
  std::string subcommand;                            // chosen subcommand name, empty if none
  std::unique_ptr<Matched> sub;
};

// An error of the extraction from a matched tree (kinds of the command-line
// parser; all end the process with exit code 2).
struct ExtractError {
  enum class Kind { MissingSubcommand, InvalidSubcommand, MissingRequiredArgument } kind;
  std::string message;
};

struct CommandSpec;
struct CommandActions;
namespace support {
struct WrittenFile;
}
// Builds the typed record of a command (or the union of a group) from its
// matched values.
using Extractor = std::function<std::expected<std::any, ExtractError>(const CommandSpec&, Matched&)>;

struct CommandSpec {
  std::string name;
  std::string about;
  std::string long_about;  // empty when there is none
  std::vector<OptionSpec> options;
  std::vector<CommandSpec> subcommands;
  bool is_group = false;  // requires a subcommand; prints its help when given alone
  Extractor extract;
  // A leaf command's run: its policy and what runs it (grammar/actions.hpp);
  // actions is null for a group.
  CommandPolicy policy;
  const CommandActions* actions = nullptr;
  // The files a leaf command writes besides those its options name (the
  // artifacts it writes into its --out-dir), from its record; null when
  // there are none.
  std::vector<support::WrittenFile> (*written_files)(const std::any& record) = nullptr;

  // An entry may be listed by its name alone together with the builder of
  // the whole entry: it is then built the first time resolved() is asked for
  // it, so that a run builds only the command it names (the root's listing
  // in the help builds them all). Not thread-safe: one thread parses.
  CommandSpec (*build)() = nullptr;

  // The whole entry: this one, or for a listed-by-name entry the one its
  // builder made (built once, kept by every copy of this entry).
  const CommandSpec& resolved() const;
  // False for a listed-by-name entry not yet built.
  bool is_built() const { return build == nullptr || built_ != nullptr; }
  // The whole entry of the subcommand `name`; null when there is none.
  const CommandSpec* find_subcommand(std::string_view name) const;

 private:
  mutable std::shared_ptr<const CommandSpec> built_;
};

// An entry listed by name, built by `build` when first resolved.
CommandSpec listed_command(std::string name, CommandSpec (*build)());

}  // namespace qx::cli
