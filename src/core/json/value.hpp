// The free-form JSON value of the program: null, a boolean, a signed or
// unsigned integer, a double, a text, an array or an object whose members
// are kept in ascending byte order of their keys (so that a value written
// whole has sorted keys). The reader in value_reader.hpp builds it from text
// and json_to_string_pretty (writer.hpp) writes it.
//
// Building follows the usual JSON tree idiom:
//
//   Value doc = Value::object();
//   doc["name"] = "x";                 // a text
//   doc["n"] = std::uint64_t{3};       // unsigned; signed integers stay signed
//   doc["values"].push_back(1.5);      // a null member becomes an array
//   Value pair = Value::array({1.0, 2.0});
//
// Numbers keep the kind they were given (or read with): 1, 1u and 1.0 are
// written "1", "1" and "1.0". An integer that no 64-bit integer holds
// (123456789012345678901234567890, and -0) is a floating value that keeps
// its digits: it reads as its nearest double and is written back as the
// integer it is. Equality compares numbers by value across kinds (1 == 1.0),
// everything else by kind and content.
//
// Misuse (a member of a non-object, an element of a non-array, a kind read
// as another) throws std::logic_error; a missing member asked for with at()
// throws std::out_of_range.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace qx::core::json {

class Value {
 public:
  using Array = std::vector<Value>;
  using Object = std::map<std::string, Value, std::less<>>;

  enum class Kind : std::uint8_t { null, boolean, integer, unsigned_integer, floating, string, array, object };

  Value() noexcept {}
  Value(std::nullptr_t) noexcept {}  // NOLINT(google-explicit-constructor)
  Value(bool b) noexcept : kind_(Kind::boolean) { v_.b = b; }  // NOLINT(google-explicit-constructor)
  template <std::signed_integral T>
    requires(!std::same_as<T, bool>)
  Value(T n) noexcept : kind_(Kind::integer) {  // NOLINT(google-explicit-constructor)
    v_.i = static_cast<std::int64_t>(n);
  }
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  Value(T n) noexcept : kind_(Kind::unsigned_integer) {  // NOLINT(google-explicit-constructor)
    v_.u = static_cast<std::uint64_t>(n);
  }
  template <std::floating_point T>
  Value(T x) noexcept : kind_(Kind::floating) {  // NOLINT(google-explicit-constructor)
    v_.f = static_cast<double>(x);
  }
  Value(const char* text);         // NOLINT(google-explicit-constructor)
  Value(std::string_view text);    // NOLINT(google-explicit-constructor)
  Value(std::string text);         // NOLINT(google-explicit-constructor)
  Value(Array elements);           // NOLINT(google-explicit-constructor)
  Value(Object members);           // NOLINT(google-explicit-constructor)
  // An array of the elements of a vector (numbers, texts, values, ...).
  template <class T>
    requires(!std::same_as<T, Value> && std::constructible_from<Value, const T&>)
  Value(const std::vector<T>& elements) : Value(Array{}) {  // NOLINT(google-explicit-constructor)
    v_.a->reserve(elements.size());
    for (const auto& e : elements) v_.a->emplace_back(e);
  }
  Value(const std::vector<bool>& elements);  // NOLINT(google-explicit-constructor)
  // Braces never build a value: `v = {"x"}` would otherwise be the text "x"
  // where an array was meant. Use array({...}) or object({...}).
  Value(std::initializer_list<Value>) = delete;

  Value(const Value& other);
  Value(Value&& other) noexcept : kind_(other.kind_), exact_(other.exact_), v_(other.v_) {
    other.kind_ = Kind::null;
    other.exact_ = false;
    other.v_.u = 0;
  }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value() { release(); }

  // A number written as an integer without fraction or exponent that no
  // 64-bit integer holds: `digits` is its JSON text ("-0",
  // "123456789012345678901234567890"). The value is floating, its double the
  // nearest one; exact_integer_text() gives the digits back.
  static Value exact_integer(std::string_view digits);

  // An empty array or object, or one with the given elements or members (a
  // key given twice keeps its last value).
  static Value array() { return Value(Array{}); }
  static Value array(std::initializer_list<Value> elements);
  static Value object() { return Value(Object{}); }
  static Value object(std::initializer_list<std::pair<std::string_view, Value>> members);

  Kind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind_ == Kind::null; }
  bool is_boolean() const noexcept { return kind_ == Kind::boolean; }
  bool is_number() const noexcept {
    return kind_ == Kind::integer || kind_ == Kind::unsigned_integer || kind_ == Kind::floating;
  }
  // A signed or unsigned integer.
  bool is_number_integer() const noexcept { return kind_ == Kind::integer || kind_ == Kind::unsigned_integer; }
  bool is_number_unsigned() const noexcept { return kind_ == Kind::unsigned_integer; }
  bool is_number_float() const noexcept { return kind_ == Kind::floating; }
  bool is_string() const noexcept { return kind_ == Kind::string; }
  bool is_array() const noexcept { return kind_ == Kind::array; }
  // The JSON text of a number made by exact_integer, or nullptr.
  const std::string* exact_integer_text() const noexcept;
  bool is_object() const noexcept { return kind_ == Kind::object; }
  // "null", "boolean", "number", "string", "array" or "object".
  const char* type_name() const noexcept;

  // The content of one kind; throws std::logic_error for another kind.
  bool as_bool() const;
  const std::string& as_string() const;
  std::string& as_string();
  const Array& as_array() const;
  Array& as_array();
  const Object& as_object() const;
  Object& as_object();
  // Any number as a double, or cast to an integer type.
  double as_f64() const;
  std::int64_t as_i64() const;
  std::uint64_t as_u64() const;

  // The content converted to T: bool, a text, an arithmetic type (from any
  // number) or Value.
  template <class T>
  T get() const {
    if constexpr (std::same_as<T, Value>) {
      return *this;
    } else if constexpr (std::same_as<T, bool>) {
      return as_bool();
    } else if constexpr (std::same_as<T, std::string>) {
      return as_string();
    } else if constexpr (std::floating_point<T>) {
      return static_cast<T>(as_f64());
    } else if constexpr (std::signed_integral<T>) {
      return static_cast<T>(as_i64());
    } else {
      static_assert(std::unsigned_integral<T>, "Value::get: unsupported type");
      return static_cast<T>(as_u64());
    }
  }

  // Members. The non-const operator[] turns a null into an object and adds a
  // missing member as null; the const one gives null for a missing member.
  Value& operator[](std::string_view key);
  const Value& operator[](std::string_view key) const;
  Value& operator[](const char* key) { return (*this)[std::string_view(key)]; }
  const Value& operator[](const char* key) const { return (*this)[std::string_view(key)]; }
  Value& operator[](const std::string& key) { return (*this)[std::string_view(key)]; }
  const Value& operator[](const std::string& key) const { return (*this)[std::string_view(key)]; }
  Value& at(std::string_view key);
  const Value& at(std::string_view key) const;
  // The member, or nullptr when absent or when this is not an object.
  Value* find(std::string_view key) noexcept;
  const Value* find(std::string_view key) const noexcept;
  bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }
  // The member converted to T, or `fallback` when absent.
  template <class T>
  T value(std::string_view key, const T& fallback) const {
    const Value* m = find(key);
    return m ? m->get<T>() : fallback;
  }
  std::string value(std::string_view key, const char* fallback) const { return value(key, std::string(fallback)); }
  // Removes a member; the number removed (0 or 1).
  std::size_t erase(std::string_view key);
  // The members of an object in key order, to walk (none for a null, which
  // stays null).
  const Object& items() const;
  Object& items();

  // Elements.
  Value& operator[](std::size_t index);
  const Value& operator[](std::size_t index) const;
  Value& operator[](int index) { return (*this)[static_cast<std::size_t>(index)]; }
  const Value& operator[](int index) const { return (*this)[static_cast<std::size_t>(index)]; }
  Value& at(std::size_t index);
  const Value& at(std::size_t index) const;
  // Appends; a null becomes an array first.
  void push_back(Value element);
  template <class... Args>
  Value& emplace_back(Args&&... args) {
    return ensure_array().emplace_back(std::forward<Args>(args)...);
  }
  Value& front() { return as_array().front(); }
  const Value& front() const { return as_array().front(); }
  Value& back() { return as_array().back(); }
  const Value& back() const { return as_array().back(); }
  // Iteration over the elements of an array (none for a null); use items()
  // for the members of an object.
  Array::iterator begin();
  Array::iterator end();
  Array::const_iterator begin() const;
  Array::const_iterator end() const;

  // Elements of an array, members of an object, 0 for a null, 1 otherwise.
  std::size_t size() const noexcept;
  bool empty() const noexcept { return size() == 0; }

  bool operator==(const Value& other) const noexcept;

 private:
  void release() noexcept;
  Array& ensure_array();
  Object& ensure_object();
  [[noreturn]] void wrong_kind(const char* wanted) const;

  struct ExactInteger;

  Kind kind_ = Kind::null;
  bool exact_ = false;  // a floating value held as an ExactInteger
  union Payload {
    bool b;
    std::int64_t i;
    std::uint64_t u;
    double f;
    std::string* s;
    Array* a;
    Object* o;
    ExactInteger* x;
  } v_{.u = 0};
};

}  // namespace qx::core::json
