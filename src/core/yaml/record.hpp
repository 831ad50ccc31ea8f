// Typed readers of YAML configuration documents: a record type says once
// which keys it has, and the kit does the rest by one rule set (keys matched
// exactly and in any order, a key the record does not know refused with the
// nearest known name, a repeated key refused, the first absent required key
// reported, empty values read as empty mappings, lists or none, and every
// failure given with the path and position of the failing node).
//
//   struct FitStep {
//     bool enabled = false;
//     std::filesystem::path output_json;
//     std::vector<std::string> fit_regions;
//   };
//   // Found by argument-dependent lookup, in the namespace of FitStep:
//   const yaml::Record<FitStep>& yaml_describe(yaml::Tag<FitStep>) {
//     static const auto r = yaml::record<FitStep>("struct FitStep")
//         .field("enabled", &FitStep::enabled)                            // required
//         .field("output_json", &FitStep::output_json)                    // required
//         .field("fit_regions", &FitStep::fit_regions, yaml::defaulted);  // absent: as T{} has it
//     return r;
//   }
//   yaml::ReadResult<FitStep> step = yaml::read_document<FitStep>(text);
//   if (!step) print(step.error().to_string());  // "fit_regions[1]: invalid type: ..."
//
// Presence: a field of std::optional type is optional (absent, or a null
// value, gives none); `yaml::defaulted` keeps the value the record starts
// with, `yaml::default_to(v)` sets v; any other field is required.
// `.also("POI")` adds a second spelling of the last field's key (both count as
// the one field). No key passes unread: a key no field takes fails with
// "unknown key `k` (did you mean `K`?)" at the key's own path and position
// (a misspelt key would otherwise read as an absent one and take its
// default). `.custom(key, presence, read)` reads a field through a
// callback given the reader, the value's node and the record. A type also
// read from JSON declares its fields once (core/records/description.hpp) and
// reads them with yaml::record(description).
//
// Value types: std::string ("a string"), std::filesystem::path ("path
// string"), bool ("a boolean"), std::uint64_t ("usize"), double ("f64"),
// std::optional<E>, std::vector<E> ("a sequence") and Value (any YAML value,
// resolved as the loader does: null, booleans, numbers, strings, sequences,
// mappings and tags survive). Any other type T is read through
// `yaml_describe(Tag<T>)`, which returns a Record<T> or an Enum<T>; a type can
// also have its own ValueReader<T> specialisation, built on the failure
// helpers of Reader (core/yaml/reader.hpp), the scalar rules
// (core/yaml/scalar_rules.hpp) and read_value for its parts; the node is a
// whole subtree, so such a reader may look at it before choosing (a tagged
// union by its tag key), or try alternatives with Reader::clear() between
// them (an untagged union).
//
// Scalar rules: strings take any scalar's text as written; booleans, integers
// and floats take plain scalars (and literal block scalars tagged `!!bool`,
// `!!int`, `!!float`); see scalar_rules.hpp for the spellings. Enumerations
// take a scalar holding a variant name, or a local tag `!name` on a null
// node.
//
// Documents: read_document<T>(text) loads the text with the configuration
// settings (core/yaml/reader.hpp: 128 levels, alias expansion bounded, one
// document), reads its root as T, and then refuses a second document;
// read_root<T>(document) does the same for a text already loaded with
// config_load_options(). No partial value is ever returned.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/records/description.hpp"
#include "core/shared_callable.hpp"
#include "core/yaml/loader.hpp"
#include "core/yaml/read_error.hpp"
#include "core/yaml/reader.hpp"
#include "core/yaml/scalar_rules.hpp"
#include "core/yaml/value.hpp"

namespace qx::core::yaml {

template <class T>
struct Tag {};

template <class T>
struct ValueReader;

// Reads the node as a T into `out`; on failure the reader holds the error.
template <class T>
bool read_value(Reader& r, const Node& node, T& out) {
  return ValueReader<T>::read(r, node, out);
}

// ------------------------------------------------------------------ scalars

bool read_string(Reader& r, const Node& node, std::string& out, std::string_view expected);
bool read_bool(Reader& r, const Node& node, bool& out);
bool read_usize(Reader& r, const Node& node, std::uint64_t& out);
bool read_f64(Reader& r, const Node& node, double& out);
// The node resolved into a free-form value (core/yaml/core_schema.hpp).
bool read_any(Reader& r, const Node& node, Value& out);

// Whether an optional value at this node is none: the end of the input, an
// untagged plain null spelling, or a plain `!!null` null spelling (any other
// `!!null` text fails with "invalid value: string \"..\", expected null").
// `none` is set when the call succeeds.
bool optional_is_none(Reader& r, const Node& node, bool& none);

// Whether a list at this node is empty without being a sequence: the end of
// the input or an empty plain scalar.
inline bool list_is_empty_value(const Node& node) { return node.at_end() || node.is_empty_plain(); }

template <>
struct ValueReader<std::string> {
  static bool read(Reader& r, const Node& n, std::string& out) { return read_string(r, n, out, "a string"); }
};

template <>
struct ValueReader<std::filesystem::path> {
  static bool read(Reader& r, const Node& n, std::filesystem::path& out) {
    std::string text;
    if (!read_string(r, n, text, "path string")) return false;
    out = std::filesystem::path(std::move(text));
    return true;
  }
};

template <>
struct ValueReader<bool> {
  static bool read(Reader& r, const Node& n, bool& out) { return read_bool(r, n, out); }
};

template <>
struct ValueReader<std::uint64_t> {
  static bool read(Reader& r, const Node& n, std::uint64_t& out) { return read_usize(r, n, out); }
};

template <>
struct ValueReader<double> {
  static bool read(Reader& r, const Node& n, double& out) { return read_f64(r, n, out); }
};

template <>
struct ValueReader<Value> {
  static bool read(Reader& r, const Node& n, Value& out) { return read_any(r, n, out); }
};

// --------------------------------------------------------------- containers

template <class E>
struct ValueReader<std::optional<E>> {
  static bool read(Reader& r, const Node& n, std::optional<E>& out) {
    bool none = false;
    if (!optional_is_none(r, n, none)) return false;
    if (none) {
      out.reset();
      return true;
    }
    out.emplace();
    return read_value(r, n, *out);
  }
};

template <class E>
struct ValueReader<std::vector<E>> {
  static bool read(Reader& r, const Node& n, std::vector<E>& out) {
    out.clear();
    const Sequence* items = n.value.as_sequence();
    if (items == nullptr) {
      if (list_is_empty_value(n)) return true;
      return r.invalid_type(n, "a sequence");
    }
    out.reserve(items->size());
    for (std::size_t i = 0; i < items->size(); ++i) {
      const Path path = Path::index(n.path, i);
      out.emplace_back();
      if (!read_value(r, Node{(*items)[i], path}, out.back())) return false;
    }
    return true;
  }
};

// ------------------------------------------------------------------ records

// Every presence but Required lets the key be absent (a mapping has no
// positional form, so Defaulted and OptionalDefaulted read alike).
using Presence = records::Presence;
using records::default_to;
using records::defaulted;

namespace detail {
// The entries of a record's mapping (or of an empty value): calls
// `on_field` with the field index and the value's node for every entry whose
// key is one of `keys`, refusing non-scalar keys, repeated fields and every
// other key.
// `seen` receives a bit per field present. The callback returns false on a
// failure recorded in the reader.
struct KeyTable {
  std::vector<std::string> keys;          // every spelling
  std::vector<std::size_t> field_of_key;  // field index of each spelling
  std::vector<std::string> field_names;   // first spelling of each field
};
// The field callback without an allocation: a function and its context.
struct FieldVisitor {
  bool (*call)(void* context, std::size_t index, const Node& value);
  void* context;
};
bool read_entries(Reader& r, const Node& node, std::string_view expectation, const KeyTable& table,
                  FieldVisitor on_field, std::uint64_t& seen);
bool fail_missing_field(Reader& r, const Node& node, std::string_view key);
// Refuses the key `key` of the mapping at `node` that names nothing of
// `known`: "unknown key `k` (did you mean `K`?)" at the key's path and
// position.
bool fail_unknown_key(Reader& r, const Node& node, const Value& key, const std::vector<std::string>& known);

// "unknown variant `{name}`, expected ..." with the names in order.
std::string unknown_variant_message(std::string_view name, const std::vector<std::string>& names);
// The variant a local tag ("!name") names, or nullopt for another tag or none.
std::optional<std::string_view> local_tag_name(const Value& v);
}  // namespace detail

// The declaration of a record type T read from a YAML mapping (or an empty
// value, read as a mapping without entries). T must be default-constructible;
// reading starts from T{} (from the value at hand with over_current()). At
// most 64 fields.
template <class T>
class Record {
 public:
  // As in core::json::Record (core/shared_callable.hpp).
  using FieldReader = SharedCallable<bool(Reader&, const Node&, T&)>;
  using FieldDefault = SharedCallable<void(T&)>;

  // `expectation` names the record in type errors: "struct Gates".
  explicit Record(std::string expectation) : expectation_(std::move(expectation)) {}

  // `absent` is records::defaulted or records::default_to(v) (see the top).
  template <class M, class Absent = records::NoDefault>
  Record& field(std::string key, M T::*member, const Absent& absent = {}) {
    return add(std::move(key), records::presence_of<M>(absent), member_reader(member),
               records::absent_action<FieldDefault>(member, absent));
  }

  // A count field: the YAML reader of std::uint64_t already says "usize".
  template <class Absent = records::NoDefault>
  Record& count(std::string key, std::uint64_t T::*member, const Absent& absent = {}) {
    return field(std::move(key), member, absent);
  }

  // A field read by a callback at the value's node. `on_absent` runs for a
  // field of any presence but Required whose key is absent.
  Record& custom(std::string key, Presence presence, FieldReader read, FieldDefault on_absent = nullptr) {
    return add(std::move(key), presence, std::move(read), std::move(on_absent));
  }

  // A further spelling of the key of the field declared last.
  Record& also(std::string key) {
    table_.keys.push_back(std::move(key));
    table_.field_of_key.push_back(fields_.size() - 1);
    return *this;
  }

  // Reads over the value the record holds when its reading starts, instead
  // of over T{}: keys the document leaves out keep those values (a document
  // read over another configuration).
  Record& over_current() {
    over_current_ = true;
    return *this;
  }

  const std::string& expectation() const noexcept { return expectation_; }

  bool read(Reader& r, const Node& node, T& out) const {
    if (!over_current_) out = T{};
    std::uint64_t seen = 0;
    struct Context {
      const Record* self;
      Reader* reader;
      T* out;
    } context{this, &r, &out};
    const detail::FieldVisitor on_field{[](void* c, std::size_t index, const Node& value) {
                                          auto* ctx = static_cast<Context*>(c);
                                          return ctx->self->fields_[index].read(*ctx->reader, value, *ctx->out);
                                        },
                                        &context};
    if (!detail::read_entries(r, node, expectation_, table_, on_field, seen)) return false;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if ((seen >> i) & 1u) continue;
      const Field& f = fields_[i];
      if (f.presence == Presence::Required) return detail::fail_missing_field(r, node, table_.field_names[i]);
      if (f.on_absent) f.on_absent(out);
    }
    return true;
  }

 private:
  struct Field {
    Presence presence;
    FieldReader read;
    FieldDefault on_absent;
  };

  template <class M>
  static FieldReader member_reader(M T::*member) {
    return [member](Reader& r, const Node& n, T& out) { return read_value(r, n, out.*member); };
  }

  Record& add(std::string key, Presence presence, FieldReader read, FieldDefault on_absent) {
    if (fields_.size() == 64) throw std::logic_error("a YAML record declares more than 64 fields");
    table_.keys.push_back(key);
    table_.field_of_key.push_back(fields_.size());
    table_.field_names.push_back(std::move(key));
    fields_.push_back(Field{presence, std::move(read), std::move(on_absent)});
    return *this;
  }

  std::string expectation_;
  detail::KeyTable table_;
  std::vector<Field> fields_;
  bool over_current_ = false;
};

template <class T>
Record<T> record(std::string expectation) {
  return Record<T>(std::move(expectation));
}

// The record of a format-neutral description (core/records/description.hpp).
template <class T, class... Fields>
Record<T> record(const records::Description<T, Fields...>& description) {
  Record<T> r(description.name());
  description.declare_on(r);
  return r;
}

// ------------------------------------------------------------- enumerations

// An enumeration of unit variants: a scalar (any style) holding a variant's
// name, or a node tagged `!name` whose content is null (empty or a null
// spelling). A sequence or mapping without such a tag fails with "invalid
// type: ..., expected {expectation}"; an unknown name with "unknown variant
// `x`, expected `a` or `b`" ("one of `a`, `b`, `c`" for more).
template <class T>
class Enum {
 public:
  explicit Enum(std::string expectation = "a YAML tag starting with '!'") : expectation_(std::move(expectation)) {}

  Enum& unit(std::string name, T value) {
    names_.push_back(std::move(name));
    values_.push_back(std::move(value));
    return *this;
  }

  const std::string& expectation() const noexcept { return expectation_; }
  const std::vector<std::string>& names() const noexcept { return names_; }

  bool read(Reader& r, const Node& node, T& out) const {
    if (node.at_end()) return r.end_of_input();
    if (auto tagged = detail::local_tag_name(node.value)) {
      const std::size_t index = find(*tagged);
      if (index == names_.size()) return r.fail(node, detail::unknown_variant_message(*tagged, names_));
      const Value& v = node.value;
      if (!v.is_plain_scalar() || !is_null_text(v.scalar_text())) return r.invalid_type(node, "unit");
      out = values_[index];
      return true;
    }
    if (node.value.as_sequence() || node.value.as_mapping()) return r.invalid_type(node, expectation_);
    const std::string& text = node.value.scalar_text();
    const std::size_t index = find(text);
    if (index == names_.size()) return r.fail(node, detail::unknown_variant_message(text, names_));
    out = values_[index];
    return true;
  }

 private:
  std::size_t find(std::string_view name) const {
    for (std::size_t i = 0; i < names_.size(); ++i)
      if (names_[i] == name) return i;
    return names_.size();
  }

  std::string expectation_;
  std::vector<std::string> names_;
  std::vector<T> values_;
};

template <class T>
Enum<T> enumeration(std::string expectation = "a YAML tag starting with '!'") {
  return Enum<T>(std::move(expectation));
}

// Types described by `yaml_describe(Tag<T>)` (found by argument-dependent
// lookup): a Record<T> or an Enum<T>.
template <class T>
struct ValueReader {
  static bool read(Reader& r, const Node& n, T& out) { return yaml_describe(Tag<T>{}).read(r, n, out); }
};

// ---------------------------------------------------------------- documents

// Reads the root of a loaded document as T, then refuses a second document.
// Defaulted fields the document leaves out keep their values in `start`.
template <class T>
ReadResult<T> read_root(const Document& doc, T start = T{}) {
  Reader reader;
  T out = std::move(start);
  if (!read_value(reader, Node{doc.root, Path::root()}, out)) return std::unexpected(reader.take_error());
  if (doc.more_documents) return std::unexpected(second_document_error());
  return out;
}

// Loads `text` with the configuration settings and reads its single document
// as T.
template <class T>
ReadResult<T> read_document(std::string_view text) {
  auto doc = load_yaml_document(text, config_load_options());
  if (!doc) return std::unexpected(document_error(doc.error()));
  return read_root<T>(*doc);
}

}  // namespace qx::core::yaml
