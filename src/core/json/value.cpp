/*
 * Holds any JSON value as a kind, an exact flag and a payload, which the first two tell how to
 * read. Text, arrays, objects and oversized integers live on the heap and belong to one value:
 * copying duplicates them, moving hands the pointer over, and release() frees them. Reading and
 * walking treat a null as empty, while the ensure functions behind push_back and the non-const key
 * lookup turn it into a container. The typed accessors throw std::logic_error through wrong_kind
 * when the kind does not fit. Numbers compare by value across their kinds.
 */
#include "core/json/value.hpp"

#include <charconv>
#include <limits>
#include <stdexcept>
#include <string>

namespace qx::core::json {

// The digits of an integer too large for 64 bits, beside its nearest double.
struct Value::ExactInteger {
  // Infinity, with the sign of the digits, when they exceed the double range.
  double nearest = 0.0;
  std::string text;
};

namespace {

// Static, so the reference handed out for a missing member stays valid after the call.
const Value& null_member() {
  static const Value null;
  return null;
}

// Never grow: only walked (their begin and end are equal).
Value::Array& empty_elements() {
  // One shared vector, because begin() and end() are separate calls and their iterators must
  // belong to the same container.
  static Value::Array none;
  return none;
}

Value::Object& empty_members() {
  static Value::Object none;
  return none;
}

}  // namespace

// The value owns the string made here until release(). `text` must be a non-null, terminated
// string.
Value::Value(const char* text) : kind_(Kind::string) { v_.s = new std::string(text); }
Value::Value(std::string_view text) : kind_(Kind::string) { v_.s = new std::string(text); }
Value::Value(std::string text) : kind_(Kind::string) { v_.s = new std::string(std::move(text)); }
Value::Value(Array elements) : kind_(Kind::array) { v_.a = new Array(std::move(elements)); }
Value::Value(Object members) : kind_(Kind::object) { v_.o = new Object(std::move(members)); }

// Delegates first so that the array exists, then adds one boolean element per flag.
Value::Value(const std::vector<bool>& elements) : Value(Array{}) {
  v_.a->reserve(elements.size());
  for (bool b : elements) v_.a->emplace_back(b);
}

// The payload is first copied as it stands, which completes plain numbers, booleans and null.
// Owned content is then replaced by a copy of its own; otherwise two values would delete the same
// pointer.
Value::Value(const Value& other) : kind_(other.kind_), exact_(other.exact_), v_(other.v_) {
  // Tested before the kind, because an exact integer has kind floating but its payload is the
  // pointer `x`, not the double `f`.
  if (exact_) {
    v_.x = new ExactInteger(*other.v_.x);
    return;
  }
  switch (kind_) {
    case Kind::string:
      v_.s = new std::string(*other.v_.s);
      break;
    case Kind::array:
      v_.a = new Array(*other.v_.a);
      break;
    case Kind::object:
      v_.o = new Object(*other.v_.o);
      break;
    default:
      break;
  }
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    // Copied before the old content is touched: `other` may be an element of this value, and a
    // failed allocation leaves this value as it was.
    Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    // The old content may own `other` (an element assigned over its parent).
    const Kind kind = other.kind_;
    const bool exact = other.exact_;
    const Payload payload = other.v_;
    // `other` must be null before release(). In `v = std::move(v[0])` release() destroys that
    // element too, and it would otherwise free the payload just taken.
    other.kind_ = Kind::null;
    other.exact_ = false;
    other.v_.u = 0;
    release();
    kind_ = kind;
    exact_ = exact;
    v_ = payload;
  }
  return *this;
}

// Leaves a null behind, so a second call frees nothing.
void Value::release() noexcept {
  if (exact_) delete v_.x;
  switch (exact_ ? Kind::null : kind_) {
    case Kind::string:
      delete v_.s;
      break;
    case Kind::array:
      delete v_.a;
      break;
    case Kind::object:
      delete v_.o;
      break;
    default:
      break;
  }
  kind_ = Kind::null;
  exact_ = false;
  v_.u = 0;
}

// `digits` must already be integer text, since nothing here refuses other input.
// "18446744073709551616" keeps its 20 digits beside the double 2^64.
Value Value::exact_integer(std::string_view digits) {
  double nearest = 0.0;
  // from_chars rounds correctly and takes the minus sign; a text beyond the
  // double range leaves `nearest` alone, so take the infinity by hand.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), nearest);
  if (ec == std::errc::result_out_of_range) {
    nearest = std::numeric_limits<double>::infinity();
    if (digits.starts_with('-')) nearest = -nearest;
  }
  Value v;
  // With kind floating, the numeric accessors go by the nearest double; only exact_integer_text
  // gives the digits.
  v.kind_ = Kind::floating;
  v.exact_ = true;
  v.v_.x = new ExactInteger{nearest, std::string(digits)};
  return v;
}

// The pointer leads into this value and ends with its content; other numbers give nullptr.
const std::string* Value::exact_integer_text() const noexcept { return exact_ ? &v_.x->text : nullptr; }

Value Value::array(std::initializer_list<Value> elements) { return Value(Array(elements)); }

// A repeated key keeps its last value: `{"a", 1}, {"a", 2}` gives 2.
Value Value::object(std::initializer_list<std::pair<std::string_view, Value>> members) {
  Object o;
  for (const auto& [k, v] : members) o.insert_or_assign(std::string(k), v);
  return Value(std::move(o));
}

const char* Value::type_name() const noexcept {
  switch (kind_) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return "boolean";
    case Kind::integer:
    case Kind::unsigned_integer:
    case Kind::floating:
      return "number";
    case Kind::string:
      return "string";
    case Kind::array:
      return "array";
    case Kind::object:
      return "object";
  }
  return "null";
}

// Must not return: as_f64, as_i64 and as_u64 end on this call without a return value.
void Value::wrong_kind(const char* wanted) const {
  throw std::logic_error(std::string("JSON value is ") + type_name() + ", not " + wanted);
}

bool Value::as_bool() const {
  if (kind_ != Kind::boolean) wrong_kind("boolean");
  return v_.b;
}
const std::string& Value::as_string() const {
  if (kind_ != Kind::string) wrong_kind("string");
  return *v_.s;
}
std::string& Value::as_string() {
  if (kind_ != Kind::string) wrong_kind("string");
  return *v_.s;
}
const Value::Array& Value::as_array() const {
  if (kind_ != Kind::array) wrong_kind("array");
  return *v_.a;
}
Value::Array& Value::as_array() {
  if (kind_ != Kind::array) wrong_kind("array");
  return *v_.a;
}
const Value::Object& Value::as_object() const {
  if (kind_ != Kind::object) wrong_kind("object");
  return *v_.o;
}
Value::Object& Value::as_object() {
  if (kind_ != Kind::object) wrong_kind("object");
  return *v_.o;
}

// Integers beyond 2^53 may be rounded: 9007199254740993 gives 9007199254740992.
double Value::as_f64() const {
  switch (kind_) {
    case Kind::integer:
      return static_cast<double>(v_.i);
    case Kind::unsigned_integer:
      return static_cast<double>(v_.u);
    case Kind::floating:
      return exact_ ? v_.x->nearest : v_.f;
    default:
      wrong_kind("number");
  }
}

// Converts rather than checks: 2.9 gives 2, and the unsigned 18446744073709551615 gives -1.
std::int64_t Value::as_i64() const {
  switch (kind_) {
    case Kind::integer:
      return v_.i;
    case Kind::unsigned_integer:
      return static_cast<std::int64_t>(v_.u);
    case Kind::floating:
      return static_cast<std::int64_t>(as_f64());
    default:
      wrong_kind("number");
  }
}

// A negative integer wraps, -1 to 18446744073709551615, so test the sign first where it matters.
std::uint64_t Value::as_u64() const {
  switch (kind_) {
    case Kind::integer:
      return static_cast<std::uint64_t>(v_.i);
    case Kind::unsigned_integer:
      return v_.u;
    case Kind::floating:
      return static_cast<std::uint64_t>(as_f64());
    default:
      wrong_kind("number");
  }
}

// Only a null is converted; another kind keeps its content and throws in as_array.
Value::Array& Value::ensure_array() {
  if (kind_ == Kind::null) *this = array();
  return as_array();
}

Value::Object& Value::ensure_object() {
  if (kind_ == Kind::null) *this = object();
  return as_object();
}

// A missing key is inserted as null, so even a mere look through this overload changes the object.
// Use find() to test for a member.
Value& Value::operator[](std::string_view key) {
  Object& o = ensure_object();
  auto it = o.find(key);
  if (it == o.end()) it = o.emplace(std::string(key), Value()).first;
  return it->second;
}

const Value& Value::operator[](std::string_view key) const {
  const Value* m = find(key);
  if (m) return *m;
  // find() gives nullptr both for a missing key and for a value that is no object; this tells them
  // apart. A null passes, so `v["a"]["b"]` on a const value gives null when "a" is missing.
  if (kind_ != Kind::object && kind_ != Kind::null) wrong_kind("object");
  return null_member();
}

// A value that is not an object also throws std::out_of_range here, not std::logic_error, because
// find() gives nullptr for it.
Value& Value::at(std::string_view key) {
  Value* m = find(key);
  if (!m) throw std::out_of_range("JSON object has no member \"" + std::string(key) + "\"");
  return *m;
}

const Value& Value::at(std::string_view key) const {
  const Value* m = find(key);
  if (!m) throw std::out_of_range("JSON object has no member \"" + std::string(key) + "\"");
  return *m;
}

Value* Value::find(std::string_view key) noexcept {
  if (kind_ != Kind::object) return nullptr;
  auto it = v_.o->find(key);
  return it == v_.o->end() ? nullptr : &it->second;
}

const Value* Value::find(std::string_view key) const noexcept {
  if (kind_ != Kind::object) return nullptr;
  auto it = v_.o->find(key);
  return it == v_.o->end() ? nullptr : &it->second;
}

// Returns the number of members removed, 0 or 1. Unlike items(), it throws for a null.
std::size_t Value::erase(std::string_view key) {
  if (kind_ != Kind::object) wrong_kind("object");
  auto it = v_.o->find(key);
  if (it == v_.o->end()) return 0;
  v_.o->erase(it);
  return 1;
}

const Value::Object& Value::items() const { return kind_ == Kind::null ? empty_members() : as_object(); }

// A null walks no members without becoming an object.
Value::Object& Value::items() { return kind_ == Kind::null ? empty_members() : as_object(); }

// The index is not checked here and must be below size(); at() does check it. A null throws rather
// than growing.
Value& Value::operator[](std::size_t index) { return as_array()[index]; }
const Value& Value::operator[](std::size_t index) const { return as_array()[index]; }

Value& Value::at(std::size_t index) {
  Array& a = as_array();
  if (index >= a.size()) throw std::out_of_range("JSON array index " + std::to_string(index) + " out of range");
  return a[index];
}

const Value& Value::at(std::size_t index) const {
  const Array& a = as_array();
  if (index >= a.size()) throw std::out_of_range("JSON array index " + std::to_string(index) + " out of range");
  return a[index];
}

// Taken by value, so pushing a copy of one of the array's own elements survives the array's
// growth.
void Value::push_back(Value element) { ensure_array().push_back(std::move(element)); }

// A null iterates as an empty array without becoming one.
Value::Array::iterator Value::begin() { return kind_ == Kind::null ? empty_elements().begin() : as_array().begin(); }
Value::Array::iterator Value::end() { return kind_ == Kind::null ? empty_elements().end() : as_array().end(); }
// Objects throw here; their members are walked through items().
Value::Array::const_iterator Value::begin() const {
  return kind_ == Kind::null ? empty_elements().begin() : as_array().begin();
}
Value::Array::const_iterator Value::end() const {
  return kind_ == Kind::null ? empty_elements().end() : as_array().end();
}

// A string, number or boolean counts as one value, so "abc" has size 1, not 3.
std::size_t Value::size() const noexcept {
  switch (kind_) {
    case Kind::null:
      return 0;
    case Kind::array:
      return v_.a->size();
    case Kind::object:
      return v_.o->size();
    default:
      return 1;
  }
}

namespace {

bool numbers_equal(const Value& a, const Value& b) {
  using K = Value::Kind;
  // Two integers beyond 64 bits are equal when their digits are; -0 is 0.
  const std::string* ta = a.exact_integer_text();
  const std::string* tb = b.exact_integer_text();
  if (ta != nullptr && tb != nullptr) {
    const auto digits = [](const std::string& t) { return t == "-0" ? std::string_view("0") : std::string_view(t); };
    return digits(*ta) == digits(*tb);
  }
  // An exact integer facing an ordinary number is compared by its nearest double. Equality is thus
  // not transitive: 18446744073709551616 and 18446744073709551617 both equal the double 2^64 but
  // not each other.
  if (a.kind() == K::floating || b.kind() == K::floating) return a.as_f64() == b.as_f64();
  if (a.kind() == b.kind()) return a.kind() == K::integer ? a.as_i64() == b.as_i64() : a.as_u64() == b.as_u64();
  // One signed, one unsigned: equal only when the signed one is not negative.
  const Value& s = a.kind() == K::integer ? a : b;
  const Value& u = a.kind() == K::integer ? b : a;
  // Without the sign test, -1 would wrap and equal 18446744073709551615.
  return s.as_i64() >= 0 && static_cast<std::uint64_t>(s.as_i64()) == u.as_u64();
}

}  // namespace

bool Value::operator==(const Value& other) const noexcept {
  // Numbers come before the kind check, so that a signed 1, an unsigned 1 and 1.0 are equal.
  if (is_number() && other.is_number()) return numbers_equal(*this, other);
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::null:
      return true;
    case Kind::boolean:
      return v_.b == other.v_.b;
    case Kind::string:
      return *v_.s == *other.v_.s;
    // Compares element by element through this same operator, so nested numbers also match across
    // kinds.
    case Kind::array:
      return *v_.a == *other.v_.a;
    case Kind::object:
      return *v_.o == *other.v_.o;
    default:
      return false;
  }
}

}  // namespace qx::core::json
