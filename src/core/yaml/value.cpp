// The YAML value tree; see value.hpp.
#include "core/yaml/value.hpp"

#include <utility>

namespace qx::core::yaml {

// Holds the YAML tree's payload in a variant and its rarer data, tag and source text, in a
// separately allocated block made on first need. Copies are deep, so two values never share that
// block. Readers get references or pointers into the tree, or to a static empty object when the
// block is absent, and these last only as long as the node they point into is neither changed nor
// destroyed.
Value::Value(const Value& other)
    : data_(other.data_),
      extra_(other.extra_ ? std::make_unique<Extra>(*other.extra_) : nullptr),
      position_(other.position_),
      style_(other.style_) {}

Value& Value::operator=(const Value& other) {
  // The copy is complete before the old content goes, so assigning a node one of its own
  // descendants works, and a copy that throws leaves the target unchanged.
  if (this != &other) *this = Value(other);
  return *this;
}

Value::Extra& Value::extra() {
  if (!extra_) extra_ = std::make_unique<Extra>();
  return *extra_;
}

const std::optional<std::string>& Value::tag() const {
  static const std::optional<std::string> kNone;
  return extra_ ? extra_->tag : kNone;
}

void Value::set_tag(std::optional<std::string> tag) {
  // Clearing a tag that was never set must not allocate the block.
  if (!tag && !extra_) return;
  extra().tag = std::move(tag);
}

void Value::set_scalar_text(std::string text) {
  if (text.empty() && !extra_) return;
  extra().text = std::move(text);
}

Value Value::null() { return Value(); }

Value Value::boolean(bool b) {
  Value v;
  v.data_ = b;
  return v;
}

Value Value::integer(std::int64_t i) {
  Value v;
  v.data_ = i;
  return v;
}

Value Value::unsigned_integer(std::uint64_t u) {
  Value v;
  v.data_ = u;
  return v;
}

Value Value::floating(double x) {
  Value v;
  v.data_ = x;
  return v;
}

Value Value::string(std::string s) {
  Value v;
  v.data_ = std::move(s);
  return v;
}

Value Value::sequence(Sequence items) {
  Value v;
  v.data_ = std::move(items);
  return v;
}

Value Value::mapping(Mapping entries) {
  Value v;
  v.data_ = std::move(entries);
  return v;
}

std::string_view Value::kind_name() const {
  switch (kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return "boolean";
    case Kind::Int:
    case Kind::UInt:
      return "integer";
    case Kind::Float:
      return "float";
    case Kind::String:
      return "string";
    case Kind::Sequence:
      return "sequence";
    case Kind::Mapping:
      return "mapping";
  }
  return "null";
}

const Value* Value::find(std::string_view key) const {
  const Mapping* m = as_mapping();
  if (m == nullptr) return nullptr;
  // Searching from the back makes the last duplicate win, as in the JSON conversion. The key's tag
  // is not looked at.
  for (auto it = m->rbegin(); it != m->rend(); ++it) {
    const std::string* k = it->key.as_string();
    if (k != nullptr && *k == key) return &it->value;
  }
  return nullptr;
}

const std::string& Value::scalar_text() const {
  static const std::string kEmpty;
  // For a string the payload wins over any text stored by set_scalar_text.
  if (const std::string* s = as_string()) return *s;
  return extra_ ? extra_->text : kEmpty;
}

// The variant compares the alternative first, so Int 1 and UInt 1 differ; a NaN float is unequal
// even to itself.
bool Value::operator==(const Value& other) const { return data_ == other.data_ && tag() == other.tag(); }

}  // namespace qx::core::yaml
