// The YAML value tree: what the loader (core/yaml/loader.hpp) produces and
// the YAML readers of the program consume. A value is null, a boolean, an
// integer (signed or unsigned 64-bit), a float, a string, a sequence or a
// mapping; any value may carry a tag. Mapping keys are values too and keep
// document order, duplicates included. Every value remembers where it began
// in the text and, for a scalar, the style it was written in, for the rules
// and messages of later readers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qx::core::yaml {

// 1-based line and column of a value's first character; 0/0 for values built
// in code.
struct Position {
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  bool operator==(const Position&) const = default;
};

// How a scalar was written; None for collections and values built in code.
enum class ScalarStyle : std::uint8_t { None, Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

class Value;
struct MappingEntry;
using Sequence = std::vector<Value>;
using Mapping = std::vector<MappingEntry>;

class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String, Sequence, Mapping };

  Value() = default;  // null
  Value(const Value& other);
  Value& operator=(const Value& other);
  Value(Value&&) noexcept = default;
  Value& operator=(Value&&) noexcept = default;
  ~Value() = default;
  static Value null();
  static Value boolean(bool b);
  static Value integer(std::int64_t i);
  static Value unsigned_integer(std::uint64_t u);
  static Value floating(double x);
  static Value string(std::string s);
  static Value sequence(Sequence items);
  static Value mapping(Mapping entries);

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  // "null", "boolean", "integer", "float", "string", "sequence", "mapping".
  std::string_view kind_name() const;

  bool is_null() const { return kind() == Kind::Null; }
  bool is_integer() const { return kind() == Kind::Int || kind() == Kind::UInt; }
  // Typed access: a pointer to the payload, or null for another kind.
  const bool* as_bool() const { return std::get_if<bool>(&data_); }
  const std::int64_t* as_int() const { return std::get_if<std::int64_t>(&data_); }
  const std::uint64_t* as_uint() const { return std::get_if<std::uint64_t>(&data_); }
  const double* as_float() const { return std::get_if<double>(&data_); }
  const std::string* as_string() const { return std::get_if<std::string>(&data_); }
  const Sequence* as_sequence() const { return std::get_if<Sequence>(&data_); }
  const Mapping* as_mapping() const { return std::get_if<Mapping>(&data_); }
  Sequence* as_sequence() { return std::get_if<Sequence>(&data_); }
  Mapping* as_mapping() { return std::get_if<Mapping>(&data_); }

  // The value of the last entry whose key is the string `key`, or null.
  const Value* find(std::string_view key) const;

  // The tag as the document resolved it: "!Name" for `!Name`, the full URI
  // ("tag:yaml.org,2002:binary") for a standard tag the loader does not apply.
  // A tree loaded with its scalars as written keeps every tag the parser
  // reports, "tag:yaml.org,2002:bool" for `!!bool` included.
  const std::optional<std::string>& tag() const;
  void set_tag(std::optional<std::string> tag);

  Position position() const { return position_; }
  void set_position(Position p) { position_ = p; }

  ScalarStyle style() const { return style_; }
  void set_style(ScalarStyle s) { style_ = s; }
  bool is_plain_scalar() const { return style_ == ScalarStyle::Plain; }

  // A scalar's characters as written in the document ("1.50" for the float
  // 1.5, "~" for a null); a string's text for strings; empty for collections
  // and for values built in code.
  const std::string& scalar_text() const;
  void set_scalar_text(std::string text);

  // Equal kind, payload and tag; positions, styles and scalar texts are not
  // compared.
  bool operator==(const Value& other) const;

 private:
  // Alternatives in the order of Kind.
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Sequence, Mapping> data_;
  // What few values carry, kept apart so that a value stays small: the tag
  // and the source text of a non-string scalar.
  struct Extra {
    std::optional<std::string> tag;
    std::string text;
  };
  Extra& extra();
  std::unique_ptr<Extra> extra_;
  Position position_;
  ScalarStyle style_ = ScalarStyle::None;
};

struct MappingEntry {
  Value key;
  Value value;
  bool operator==(const MappingEntry&) const = default;
};

}  // namespace qx::core::yaml
