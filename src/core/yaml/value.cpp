// The YAML value tree; see value.hpp.
#include "core/yaml/value.hpp"

#include <utility>

namespace qx::core::yaml {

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
    case Kind::Null: return "null";
    case Kind::Bool: return "boolean";
    case Kind::Int:
    case Kind::UInt: return "integer";
    case Kind::Float: return "float";
    case Kind::String: return "string";
    case Kind::Sequence: return "sequence";
    case Kind::Mapping: return "mapping";
  }
  return "null";
}

const Value* Value::find(std::string_view key) const {
  const Mapping* m = as_mapping();
  if (m == nullptr) return nullptr;
  for (auto it = m->rbegin(); it != m->rend(); ++it) {
    const std::string* k = it->key.as_string();
    if (k != nullptr && *k == key) return &it->value;
  }
  return nullptr;
}

const std::string& Value::scalar_text() const {
  if (const std::string* s = as_string()) return *s;
  return text_;
}

bool Value::operator==(const Value& other) const { return data_ == other.data_ && tag_ == other.tag_; }

}  // namespace qx::core::yaml
