// The vocabulary of the grammar tables: `opt("threads").unsigned_().def("1")
// .help(...)` describes one option, `Cmd<R>` binds each option to a field of
// the command's record and names the command's handler and policies, `group`
// makes a command group.
// The binding is the only per-field code; parsing, help and extraction are
// shared (grammar/parser.cpp, grammar/help.cpp, grammar/extract.cpp).
#pragma once

#include <any>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "cli/grammar/actions.hpp"
#include "cli/grammar/spec.hpp"

namespace qx::cli::grammar {

// ----- one option -----------------------------------------------------------

// The role of a path option by its long name: "output", "json-metrics",
// "out", "pdf", "report", "workspace-out", "coverage-json",
// "expr-coverage-json" and "analysis-yaml" are files written; "out-dir" and
// "svg-dir" directories written into; "dir", "basedir", "base-dir",
// "workspaces-dir" and "cache-dir" folders; "python" a program; any other
// name (a positional argument too) a file read.
PathRole path_role_of_name(std::string_view long_name);

class Opt {
 public:
  // A long option; its id is the snake-case form of the name and its value
  // name the id in upper case, until overridden.
  explicit Opt(std::string long_name);
  // The positional argument `id`.
  static Opt positional(std::string id);

  Opt& short_name(char c) {
    s_.short_name = c;
    return *this;
  }
  Opt& id(std::string v);
  Opt& value_names(std::vector<std::string> v) {
    s_.value_names = std::move(v);
    return *this;
  }

  Opt& flag() {
    s_.kind = ValueKind::Flag;
    s_.value_names.clear();
    s_.min_values = s_.max_values = 0;
    return *this;
  }
  // A switch that defaults to on and can be turned off: `--name`, `--name true`,
  // `--name=false`; the values are listed in the help.
  Opt& boolean();
  // A path; what it names (PathRole) follows from its name (output-like
  // names write, folder-like names are folders, `python` is a program, any
  // other path is read: path_role_of_name) unless one of the role setters
  // below says otherwise.
  Opt& path() {
    s_.kind = ValueKind::Path;
    s_.role = path_role_of_name(s_.long_name);
    return *this;
  }
  Opt& reads() {
    s_.role = PathRole::Reads;
    return *this;
  }
  Opt& writes() {
    s_.role = PathRole::Writes;
    return *this;
  }
  // A directory the command writes the files `names` into (each compared
  // with the command's inputs before the run; files named after the data,
  // or written only sometimes, come from the row's writes_files). With
  // `replaces_links`, the command puts its files in place of links there
  // rather than writing where they point.
  Opt& writes_into(std::span<const std::string_view> names = {}, bool replaces_links = false) {
    s_.role = PathRole::WritesInto;
    s_.written_names.assign(names.begin(), names.end());
    s_.written_replace_links = replaces_links;
    return *this;
  }
  // A file the command reads, then replaces by a new version: compared with
  // the other inputs as a file it writes, and read by the command itself.
  Opt& updates() {
    s_.role = PathRole::Updates;
    return *this;
  }
  Opt& folder() {
    s_.role = PathRole::Folder;
    return *this;
  }
  Opt& mentioned() {
    s_.role = PathRole::Mentioned;
    return *this;
  }
  Opt& text() {
    s_.kind = ValueKind::Text;
    return *this;
  }
  Opt& unsigned_() {
    s_.kind = ValueKind::Unsigned;
    return *this;
  }
  Opt& u64() {
    s_.kind = ValueKind::U64;
    return *this;
  }
  Opt& u32() {
    s_.kind = ValueKind::U32;
    return *this;
  }
  Opt& f64() {
    s_.kind = ValueKind::Float;
    return *this;
  }
  Opt& choice(const ChoiceList& list) {
    s_.kind = ValueKind::Choice;
    s_.choices = &list;
    return *this;
  }
  Opt& choice_text(const ChoiceList& list) {
    s_.kind = ValueKind::ChoiceText;
    s_.choices = &list;
    return *this;
  }
  Opt& name_value() {
    s_.kind = ValueKind::NameValue;
    return *this;
  }
  Opt& shard() {
    s_.kind = ValueKind::Shard;
    return *this;
  }
  Opt& log_level() {
    s_.kind = ValueKind::LogLevel;
    return *this;
  }

  Opt& required() {
    s_.required = true;
    return *this;
  }
  Opt& def(std::string text) {
    s_.default_text = std::move(text);
    return *this;
  }
  Opt& global() {
    s_.global = true;
    return *this;
  }
  // May be given more than once; the values of all occurrences are appended.
  Opt& repeatable() {
    s_.repeatable = true;
    return *this;
  }
  // Each value word is split at `c`.
  Opt& delimiter(char c) {
    s_.delimiter = c;
    return *this;
  }
  // Value words per occurrence; max -1 for no limit.
  Opt& values(int min, int max) {
    s_.min_values = min;
    s_.max_values = max;
    return *this;
  }
  Opt& requires_(std::vector<std::string> ids) {
    s_.requires_ids = std::move(ids);
    return *this;
  }
  Opt& conflicts_with(std::vector<std::string> ids) {
    s_.conflicts_ids = std::move(ids);
    return *this;
  }
  Opt& required_unless(std::vector<std::string> ids) {
    s_.required_unless_ids = std::move(ids);
    return *this;
  }
  // The long name another tool gives this option (without "--"), pointed
  // to in a tip when it is given here.
  Opt& known_elsewhere_as(std::string name) {
    s_.known_elsewhere_as = std::move(name);
    return *this;
  }

  // The description: its first paragraph is the short help; when it has
  // more paragraphs (separated by an empty line) it is also the long help.
  Opt& help(std::string first, std::string more = {});

  OptionSpec take() { return std::move(s_); }

 private:
  Opt() = default;
  OptionSpec s_;
};

inline Opt opt(std::string long_name) { return Opt(std::move(long_name)); }

// ----- writing parsed values into record fields -----------------------------

[[noreturn]] void field_type_mismatch(const char* wanted);

template <class T>
T take_value(Value&& v) {
  if constexpr (std::is_enum_v<T> && !std::is_same_v<T, core::log::Level>) {
    auto* c = std::get_if<ChoiceValue>(&v);
    if (!c || c->list != &choice_list_of<T>()) field_type_mismatch(typeid(T).name());
    return static_cast<T>(c->index);
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    auto* s = std::get_if<std::string>(&v);
    if (!s) field_type_mismatch("path");
    return std::filesystem::path(std::move(*s));
  } else {
    auto* p = std::get_if<T>(&v);
    if (!p) field_type_mismatch(typeid(T).name());
    return std::move(*p);
  }
}

template <class T>
struct FieldAssign {
  static void assign(T& field, std::vector<Value>&& v) {
    if (v.size() != 1) field_type_mismatch("single value");
    field = take_value<T>(std::move(v.front()));
  }
};
template <class T>
struct FieldAssign<std::optional<T>> {
  static void assign(std::optional<T>& field, std::vector<Value>&& v) {
    if (v.size() > 1) field_type_mismatch("optional value");
    if (v.empty())
      field.reset();
    else
      field = take_value<T>(std::move(v.front()));
  }
};
template <class T>
struct FieldAssign<std::vector<T>> {
  static void assign(std::vector<T>& field, std::vector<Value>&& v) {
    field.clear();
    field.reserve(v.size());
    for (auto& x : v) field.push_back(take_value<T>(std::move(x)));
  }
};

template <class F>
void assign_field(void* field, std::vector<Value>&& values) {
  FieldAssign<F>::assign(*static_cast<F*>(field), std::move(values));
}

// The paths a field holds, as text: a path or text, an optional one, or a
// list of them.
template <class F>
std::vector<std::string> field_paths(const void* field) {
  const F& f = *static_cast<const F*>(field);
  if constexpr (std::is_same_v<F, std::filesystem::path> || std::is_same_v<F, std::string>) {
    return {std::filesystem::path(f).string()};
  } else if constexpr (std::is_same_v<F, std::optional<std::filesystem::path>> ||
                       std::is_same_v<F, std::optional<std::string>>) {
    if (!f) return {};
    return {std::filesystem::path(*f).string()};
  } else {
    std::vector<std::string> out;
    for (const auto& p : f) out.push_back(std::filesystem::path(p).string());
    return out;
  }
}

template <class F>
constexpr bool kHoldsPaths =
    std::is_same_v<F, std::filesystem::path> || std::is_same_v<F, std::string> ||
    std::is_same_v<F, std::optional<std::filesystem::path>> || std::is_same_v<F, std::optional<std::string>> ||
    std::is_same_v<F, std::vector<std::filesystem::path>> || std::is_same_v<F, std::vector<std::string>>;

template <class R, class F>
FieldSetter bind_field(F R::*member) {
  const R probe{};
  const auto offset = reinterpret_cast<const char*>(&(probe.*member)) - reinterpret_cast<const char*>(&probe);
  FieldSetter setter{&assign_field<F>, offset};
  if constexpr (kHoldsPaths<F>) setter.paths = &field_paths<F>;
  return setter;
}

// ----- extraction -----------------------------------------------------------

// Fills a record from the matched values of a leaf command (non-template
// part: field order, the missing-value check, the setters).
std::expected<void, ExtractError> fill_record(const CommandSpec& spec, Matched& m, void* record);
// Extracts the chosen subcommand of a group: the record of the leaf command
// it leads to.
std::expected<std::any, ExtractError> extract_chosen(const CommandSpec& spec, Matched& m);

template <class R>
std::expected<std::any, ExtractError> extract_leaf(const CommandSpec& spec, Matched& m) {
  R record{};
  if (auto ok = fill_record(spec, m, &record); !ok) return std::unexpected(ok.error());
  return std::any(std::move(record));
}

// ----- one command ----------------------------------------------------------

template <class R>
class Cmd {
 public:
  Cmd(std::string name, std::string about, std::string long_about = {}) {
    spec_.name = std::move(name);
    spec_.about = std::move(about);
    spec_.long_about = std::move(long_about);
    spec_.extract = &extract_leaf<R>;
  }
  template <class F>
  Cmd&& add(F R::*field, Opt o) && {
    OptionSpec s = std::move(o).take();
    s.set = bind_field<R, F>(field);
    spec_.options.push_back(std::move(s));
    return std::move(*this);
  }

  // The handler that runs the command: commands::HandlerResult
  // Handler(const R&[, const BundleDir&][, bool interp_root]).
  template <auto Handler>
  Cmd&& runs() && {
    spec_.actions = &kActions<R, Handler>;
    return std::move(*this);
  }
  // The handler receives the --bundle directory.
  Cmd&& writes_bundle() && {
    spec_.policy.bundle = BundlePolicy::Writes;
    return std::move(*this);
  }
  // The bundle also stores the command's --config specification.
  Cmd&& bundles_spec() && {
    static_assert(
        requires(const R& r) { r.config; }, "a bundled specification is the record's `config`");
    spec_.policy.bundle = BundlePolicy::WritesWithSpec;
    return std::move(*this);
  }
  // --gpu is checked before the handler runs.
  Cmd&& gpu(GpuPolicy policy) && {
    static_assert(
        requires(const R& r) { r.gpu; }, "a GPU policy needs the record's `gpu`");
    spec_.policy.gpu = policy;
    return std::move(*this);
  }
  // The thread pool is sized from --threads (and --parity, with
  // PoolPolicy::ThreadsAndParity) before the handler runs.
  Cmd&& pool(PoolPolicy policy) && {
    static_assert(
        requires(const R& r) { r.threads; }, "a pool policy needs the record's `threads`");
    spec_.policy.pool = policy;
    return std::move(*this);
  }

  // The files the command writes besides those its options name:
  // std::vector<support::WrittenFile> Fn(const R&) (support/destinations.hpp).
  template <auto Fn>
  Cmd&& writes_files() && {
    spec_.written_files = [](const std::any& record) { return Fn(std::any_cast<const R&>(record)); };
    return std::move(*this);
  }

  // --output may name the input: it is read whole before anything is written.
  operator CommandSpec() && { return std::move(spec_); }
  CommandSpec done() && { return std::move(spec_); }

 private:
  CommandSpec spec_;
};

// A command group; its record is the record of the chosen subcommand.
CommandSpec group(std::string name, std::string about, std::vector<CommandSpec> subcommands);

}  // namespace qx::cli::grammar
