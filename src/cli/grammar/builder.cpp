// Option descriptors and the shared part of the record extraction.
#include "cli/grammar/builder.hpp"

#include <algorithm>
#include <cctype>
#include <span>

namespace qx::cli::grammar {

namespace {

// The cast to unsigned char is needed because std::toupper is undefined for negative char values,
// which bytes outside ASCII can have.
std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// The match is exact, so a new output option whose name is not listed counts as a file read unless
// a role setter follows path(). The order matters, because path() overwrites any role set before
// it.
PathRole path_role_of_name(std::string_view long_name) {
  static constexpr std::string_view kWritten[] = {
      "output",        "json-metrics",       "out",          "pdf", "report", "workspace-out",
      "coverage-json", "expr-coverage-json", "analysis-yaml"};
  static constexpr std::string_view kWrittenInto[] = {"out-dir", "svg-dir"};
  static constexpr std::string_view kFolders[] = {"dir", "basedir", "base-dir", "workspaces-dir", "cache-dir"};
  const auto among = [&](std::span<const std::string_view> names) {
    return std::find(names.begin(), names.end(), long_name) != names.end();
  };
  if (among(kWritten)) return PathRole::Writes;
  if (among(kWrittenInto)) return PathRole::WritesInto;
  if (among(kFolders)) return PathRole::Folder;
  if (long_name == "python") return PathRole::Program;
  return PathRole::Reads;
}

// For "json-metrics" the id becomes json_metrics and the value name JSON_METRICS. The id is what
// fill_record looks up among the matched values.
Opt::Opt(std::string long_name) {
  s_.long_name = std::move(long_name);
  s_.id = s_.long_name;
  std::replace(s_.id.begin(), s_.id.end(), '-', '_');
  s_.value_names = {upper(s_.id)};
  s_.kind = ValueKind::Text;
}

Opt Opt::positional(std::string id) {
  Opt o;
  o.s_.id = std::move(id);
  o.s_.value_names = {upper(o.s_.id)};
  o.s_.positional = true;
  o.s_.kind = ValueKind::Path;
  return o;
}

// Also resets the value names, so value_names() has to be called after this one to last.
Opt& Opt::id(std::string v) {
  s_.id = std::move(v);
  s_.value_names = {upper(s_.id)};
  return *this;
}

// Zero values are allowed so that the bare switch parses; at most one may follow it.
Opt& Opt::boolean() {
  s_.kind = ValueKind::Bool;
  s_.choices = &bool_value_list();
  s_.min_values = 0;
  s_.max_values = 1;
  return *this;
}

Opt& Opt::help(std::string first, std::string more) {
  s_.help = std::move(first);
  s_.long_help = more.empty() ? std::string() : more;
  return *this;
}

// Throws instead of returning an ExtractError because the cause is a mistake in the tables, not
// something the user typed.
void field_type_mismatch(const char* wanted) {
  throw std::logic_error(std::string("grammar and record disagree on a field type (") + wanted + ")");
}

// Moves the values out of `m`, so one Matched can fill one record only.
std::expected<void, ExtractError> fill_record(const CommandSpec& spec, Matched& m, void* record) {
  for (const auto& o : spec.options) {
    // Global options have no field in a command's record, so their setter is not called.
    if (o.global) continue;
    std::vector<Value> values;
    if (auto it = m.values.find(o.id); it != m.values.end()) values = std::move(it->second);
    // An option with max_values -1 or 2 counts as a list, and an empty list is not reported as
    // missing here.
    const bool is_list = o.repeatable || o.positional || o.max_values != 1;
    // Flags and options with a default must already have a value in `m` by now, even when the user
    // gave none.
    const bool must_have = !is_list && (o.required || o.default_text || o.kind == ValueKind::Flag);
    if (must_have && values.empty()) {
      return std::unexpected(ExtractError{ExtractError::Kind::MissingRequiredArgument,
                                          "the following required argument was not provided: " + o.id});
    }
    // Runs with an empty vector too, which is how optional fields are reset and lists cleared.
    o.set(record, std::move(values));
  }
  return {};
}

// A nested group has this same function as its extractor, so the call descends level by level
// until a leaf command builds its record.
std::expected<std::any, ExtractError> extract_chosen(const CommandSpec& spec, Matched& m) {
  if (m.subcommand.empty() || !m.sub) {
    return std::unexpected(
        ExtractError{ExtractError::Kind::MissingSubcommand, "a subcommand is required but one was not provided"});
  }
  const CommandSpec* sub = spec.find_subcommand(m.subcommand);
  if (!sub) {
    return std::unexpected(
        ExtractError{ExtractError::Kind::InvalidSubcommand, "the subcommand '" + m.subcommand + "' wasn't recognized"});
  }
  return sub->extract(*sub, *m.sub);
}

CommandSpec group(std::string name, std::string about, std::vector<CommandSpec> subcommands) {
  CommandSpec g;
  g.name = std::move(name);
  g.about = std::move(about);
  g.is_group = true;
  g.subcommands = std::move(subcommands);
  g.extract = &extract_chosen;
  return g;
}

}  // namespace qx::cli::grammar
