// Typed readers: a value type says once how it is read, and the reader of
// core/json/reader.hpp does the rest (object and array forms, duplicate and
// missing fields, expectation texts, positions).
//
//   const auto& channel_record() {
//     static const auto r = json::record<Channel>("struct Channel")
//         .field("name", &Channel::name)
//         .field("samples", &Channel::samples);
//     return r;
//   }
//   // Found by argument-dependent lookup, in the namespace of Channel:
//   const json::Record<Channel>& json_describe(json::Tag<Channel>) { return channel_record(); }
//
// Field presence: a field of std::optional type is optional (absent or null
// gives none); `json::defaulted` keeps the value the record starts with
// (T{}) when the key is absent, `json::default_to(v)` sets v; anything else
// is required. Keys match exactly, and a key the record does not declare is
// refused ("unknown key `fix` (did you mean `fixed`?)"); a key that a format
// allows but this program does not use is declared with `.ignored(key, why)`
// and its value is passed over unread; a record whose format lets it carry
// members of its own choosing says so with `.other_keys_pass(why)`, and one
// that reads only some members of an object whose own record reads (and
// checks) the rest says so with `.rest_read_elsewhere(why)`. A type also
// read from YAML declares its fields once (core/records/description.hpp) and
// reads them with json::record(description).
//
// Built-in value types: std::string, double, bool, std::uint64_t,
// unsigned __int128, std::int64_t, std::uint32_t, std::int32_t, std::uint8_t, std::vector,
// std::pair (an array of length 2), std::optional, std::map<std::string, V>,
// std::filesystem::path and Value (any value); read_count (or
// Record::count) for size counts. Any other type T is read through
// `json_describe(Tag<T>)`, which returns a Record, an Enum, a TaggedEnum or
// an UntaggedEnum (core/json/enums.hpp). Whole documents are read with
// from_json_text / from_json_bytes / from_json_value (core/json/document.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "core/json/value_reader.hpp"
#include "core/records/description.hpp"
#include "core/shared_callable.hpp"

namespace qx::core::json {

template <class T>
struct Tag {};

template <class T>
struct ValueReader;

// Reads one value of type T at the reader's position into `out`.
template <class T>
bool read_value(Reader& reader, T& out) {
  return ValueReader<T>::read(reader, out);
}

// ------------------------------------------------------------ scalar types

template <>
struct ValueReader<std::string> {
  static bool read(Reader& r, std::string& out) { return r.read_text(out); }
  static std::string_view expectation() { return "a string"; }
};

template <>
struct ValueReader<double> {
  static bool read(Reader& r, double& out) { return r.read_f64(out); }
  static std::string_view expectation() { return "f64"; }
};

template <>
struct ValueReader<bool> {
  static bool read(Reader& r, bool& out) { return r.read_bool(out); }
  static std::string_view expectation() { return "a boolean"; }
};

template <>
struct ValueReader<std::uint64_t> {
  static bool read(Reader& r, std::uint64_t& out) { return r.read_u64(out, "u64"); }
  static std::string_view expectation() { return "u64"; }
};

template <>
struct ValueReader<std::int64_t> {
  static bool read(Reader& r, std::int64_t& out) { return r.read_i64(out, "i64"); }
  static std::string_view expectation() { return "i64"; }
};

template <>
struct ValueReader<unsigned __int128> {
  static bool read(Reader& r, unsigned __int128& out) { return r.read_u128(out); }
  static std::string_view expectation() { return "u128"; }
};

// Narrower integers: read as the wide type, then range-checked.
bool read_narrow_unsigned(Reader& r, std::uint64_t max, std::string_view expected, std::uint64_t& out);
bool read_narrow_signed(Reader& r, std::int64_t min, std::int64_t max, std::string_view expected, std::int64_t& out);

template <>
struct ValueReader<std::uint32_t> {
  static bool read(Reader& r, std::uint32_t& out) {
    std::uint64_t v = 0;
    if (!read_narrow_unsigned(r, UINT32_MAX, "u32", v)) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
  }
  static std::string_view expectation() { return "u32"; }
};

template <>
struct ValueReader<std::uint8_t> {
  static bool read(Reader& r, std::uint8_t& out) {
    std::uint64_t v = 0;
    if (!read_narrow_unsigned(r, UINT8_MAX, "u8", v)) return false;
    out = static_cast<std::uint8_t>(v);
    return true;
  }
  static std::string_view expectation() { return "u8"; }
};

template <>
struct ValueReader<std::int32_t> {
  static bool read(Reader& r, std::int32_t& out) {
    std::int64_t v = 0;
    if (!read_narrow_signed(r, INT32_MIN, INT32_MAX, "i32", v)) return false;
    out = static_cast<std::int32_t>(v);
    return true;
  }
  static std::string_view expectation() { return "i32"; }
};

// A file path: a JSON string taken as the path's text.
template <>
struct ValueReader<std::filesystem::path> {
  static bool read(Reader& r, std::filesystem::path& out) {
    Token kind;
    if (!r.peek(kind)) return false;
    if (kind != Token::String) return r.invalid_type("path string");
    std::string_view text;
    if (!r.read_string(text)) return false;
    out = std::filesystem::path(std::string(text));
    return true;
  }
  static std::string_view expectation() { return "path string"; }
};

// A count of the platform's size type ("usize" in messages). std::size_t is
// the same type as std::uint64_t here, so count fields are declared with
// Record::custom and this reader:
//   .custom("n_toys", Presence::Required, [](Reader& r, Study& s) { return read_count(r, s.n_toys); })
inline bool read_count(Reader& r, std::size_t& out) {
  std::uint64_t v = 0;
  if (!r.read_u64(v, "usize")) return false;
  out = static_cast<std::size_t>(v);
  return true;
}

template <>
struct ValueReader<Value> {
  static bool read(Reader& r, Value& out) { return read_json_value(r, out); }
  static std::string_view expectation() { return "any valid JSON value"; }
};

// ------------------------------------------------------------- containers

namespace detail {
// Fails with "duplicate key `{key}`", for a map.
bool fail_duplicate_key(Reader& r, std::string_view key);
}  // namespace detail

template <class E>
struct ValueReader<std::vector<E>> {
  static bool read(Reader& r, std::vector<E>& out) {
    Token kind;
    if (!r.peek(kind)) return false;
    if (kind != Token::Array) return r.invalid_type("a sequence");
    if (!r.begin_array()) return false;
    out.clear();
    if constexpr (std::is_arithmetic_v<E>) reserve_scalar_elements(r, out);
    bool more = false;
    while (r.next_element(more) && more) {
      out.emplace_back();
      if (!read_value(r, out.back())) {
        r.fix_position(']');
        return false;
      }
    }
    return !r.failed() && r.end_array();
  }
  static std::string_view expectation() { return "a sequence"; }
};

// Flags: std::vector<bool> hands out proxies, so it has its own reader.
template <>
struct ValueReader<std::vector<bool>> {
  static bool read(Reader& r, std::vector<bool>& out) {
    Token kind;
    if (!r.peek(kind)) return false;
    if (kind != Token::Array) return r.invalid_type("a sequence");
    if (!r.begin_array()) return false;
    out.clear();
    bool more = false;
    while (r.next_element(more) && more) {
      bool flag = false;
      if (!r.read_bool(flag)) {
        r.fix_position(']');
        return false;
      }
      out.push_back(flag);
    }
    return !r.failed() && r.end_array();
  }
  static std::string_view expectation() { return "a sequence"; }
};

template <class A, class B>
struct ValueReader<std::pair<A, B>> {
  static bool read(Reader& r, std::pair<A, B>& out) {
    Token kind;
    if (!r.peek(kind)) return false;
    if (kind != Token::Array) return r.invalid_type(expectation());
    if (!r.begin_array()) return false;
    bool more = false;
    if (!r.next_element(more)) return false;
    if (!more) return r.end_array() && r.fail("invalid length 0, expected an array of length 2");
    if (!read_value(r, out.first)) return false;
    if (!r.next_element(more)) return false;
    if (!more) return r.end_array() && r.fail("invalid length 1, expected an array of length 2");
    if (!read_value(r, out.second)) return false;
    return r.end_fixed_array(2);
  }
  static std::string_view expectation() { return "an array of length 2"; }
};

template <class E>
struct ValueReader<std::optional<E>> {
  static bool read(Reader& r, std::optional<E>& out) {
    Token kind;
    if (!r.peek(kind)) return false;
    if (kind == Token::Null) {
      out.reset();
      return r.read_null();
    }
    out.emplace();
    return read_value(r, *out);
  }
  static std::string_view expectation() { return ValueReader<E>::expectation(); }
};

// A map keyed by text; a repeated key is refused ("duplicate key `x`").
template <class V>
struct ValueReader<std::map<std::string, V>> {
  static bool read(Reader& r, std::map<std::string, V>& out) {
    Token kind;
    if (!r.peek(kind)) return false;
    if (kind != Token::Object) return r.invalid_type("a map");
    if (!r.begin_object()) return false;
    out.clear();
    bool more = false;
    std::string_view key_view;
    while (r.next_key(key_view, more) && more) {
      std::string key(key_view);
      if (out.contains(key)) return detail::fail_duplicate_key(r, key);
      V value{};
      if (!read_value(r, value)) {
        r.fix_position('}');
        return false;
      }
      out.emplace(std::move(key), std::move(value));
    }
    return !r.failed() && r.end_object();
  }
  static std::string_view expectation() { return "a map"; }
};

// ---------------------------------------------------------------- records

// Defaulted fields may be left off the end of the array form.
using Presence = records::Presence;
using records::default_to;
using records::defaulted;

namespace detail {
// Fails with "missing field `{key}`" / "duplicate field `{key}`".
bool fail_missing_field(Reader& r, std::string_view key);
bool fail_duplicate_field(Reader& r, std::string_view key);
// Fails with the unknown-name message of core/nearest_name.hpp, suggesting
// the nearest of `known`; placed as a duplicate field is.
bool fail_unknown_key(Reader& r, std::string_view key, std::span<const std::string_view> known);
// Whether `key` is close enough to one of `known` to be a slip of it.
bool near_known_key(std::string_view key, std::span<const std::string_view> known);
bool fail_invalid_length(Reader& r, std::size_t index, std::string_view expected);
std::string array_form_expectation(std::string_view name, std::size_t n_fields);
}  // namespace detail

// The declaration of a record type T read from a JSON object (map form) or a
// JSON array of its field values in declaration order (array form).
// T must be default-constructible; reading starts from T{}.
template <class T>
class Record {
 public:
  // Not std::function, which would keep the type information of each
  // field's lambda (core/shared_callable.hpp).
  using FieldReader = SharedCallable<bool(Reader&, T&)>;
  using FieldDefault = SharedCallable<void(T&)>;

  // `name` is the expectation text, e.g. "struct Channel" or
  // "struct variant Tagged::A".
  explicit Record(std::string name) : name_(std::move(name)) {}

  // `absent` is records::defaulted or records::default_to(v) (see the top).
  template <class M, class Absent = records::NoDefault>
  Record& field(std::string key, M T::*member, const Absent& absent = {}) {
    return add(std::move(key), records::presence_of<M>(absent), member_reader(member),
               records::absent_action<FieldDefault>(member, absent));
  }

  // A count field ("usize" in messages; see read_count), required unless
  // `absent` says otherwise.
  template <class Absent = records::NoDefault>
  Record& count(std::string key, std::uint64_t T::*member, const Absent& absent = {}) {
    return add(
        std::move(key), records::presence_of<std::uint64_t>(absent),
        [member](Reader& r, T& out) {
          std::size_t v = 0;
          if (!read_count(r, v)) return false;
          out.*member = v;
          return true;
        },
        records::absent_action<FieldDefault>(member, absent));
  }

  // A field read by a callback at the value's position. The callback reads
  // exactly one value (or fails through the reader). `on_absent` runs for a
  // defaulted field whose key is absent.
  Record& custom(std::string key, Presence presence, FieldReader read, FieldDefault on_absent = nullptr) {
    return add(std::move(key), presence, std::move(read), std::move(on_absent));
  }

  // A key the format allows whose value this program does not use: consumed
  // unread (it must still be well-formed JSON) and refused when repeated. It
  // takes no place in the array form. `why` says, at the declaration, why
  // the value may go unread.
  Record& ignored(std::string key, std::string_view why) {
    static_cast<void>(why);
    ignored_.push_back(std::move(key));
    return *this;
  }

  // For a record whose format lets it carry further members of the
  // writer's choosing: a key the record does not declare passes unread,
  // unless it is a slip of a declared key (then it is refused as unknown).
  Record& other_keys_pass(std::string_view why) {
    static_cast<void>(why);
    other_keys_pass_ = true;
    return *this;
  }

  // For a record that reads a few members of an object whose own record
  // reads the others (and refuses what neither declares): the keys it does
  // not declare pass unread.
  Record& rest_read_elsewhere(std::string_view why) {
    static_cast<void>(why);
    rest_read_elsewhere_ = true;
    return *this;
  }

  const std::string& expectation() const noexcept { return name_; }
  std::size_t size() const noexcept { return fields_.size(); }
  // Whether `key` is one of the record's fields or ignored keys.
  bool declares(std::string_view key) const {
    for (const auto& f : fields_) {
      if (f.key == key) return true;
    }
    for (const auto& k : ignored_) {
      if (k == key) return true;
    }
    return false;
  }

  // Reads one record at the reader's position into `out` (reset to T{}).
  bool read(Reader& r, T& out) const {
    Token kind;
    if (!r.peek(kind)) return false;
    out = T{};
    bool ok = false;
    if (kind == Token::Object) {
      ok = read_object(r, out);
    } else if (kind == Token::Array) {
      ok = read_array(r, out);
    } else {
      return r.invalid_type(name_);
    }
    if (!ok) r.fix_position(kind == Token::Object ? '}' : ']');
    return ok;
  }

 private:
  struct Field {
    std::string key;
    Presence presence;
    FieldReader read;
    FieldDefault on_absent;
  };

  template <class M>
  static FieldReader member_reader(M T::*member) {
    return [member](Reader& r, T& out) { return read_value(r, out.*member); };
  }

  Record& add(std::string key, Presence presence, FieldReader read, FieldDefault on_absent) {
    fields_.push_back(Field{std::move(key), presence, std::move(read), std::move(on_absent)});
    all_defaulted_ = true;
    for (const auto& f : fields_) {
      if (f.presence != Presence::Defaulted && f.presence != Presence::OptionalDefaulted) all_defaulted_ = false;
    }
    array_expectation_ = detail::array_form_expectation(name_, fields_.size());
    return *this;
  }

  bool read_object(Reader& r, T& out) const {
    if (!r.begin_object()) return false;
    std::vector<bool> seen(fields_.size() + ignored_.size(), false);
    bool more = false;
    std::string_view key;
    while (r.next_key(key, more) && more) {
      std::size_t index = fields_.size();
      for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i].key == key) {
          index = i;
          break;
        }
      }
      if (index == fields_.size()) {
        std::size_t skipped = ignored_.size();
        for (std::size_t i = 0; i < ignored_.size(); ++i) {
          if (ignored_[i] == key) {
            skipped = i;
            break;
          }
        }
        if (skipped == ignored_.size()) {
          if (!rest_read_elsewhere_ && (!other_keys_pass_ || slip_of_known(key))) return fail_unknown(r, key);
          if (!r.skip_value()) return false;
          continue;
        }
        if (seen[fields_.size() + skipped]) return detail::fail_duplicate_field(r, ignored_[skipped]);
        seen[fields_.size() + skipped] = true;
        if (!r.skip_value()) return false;
        continue;
      }
      if (seen[index]) return detail::fail_duplicate_field(r, fields_[index].key);
      seen[index] = true;
      if (!fields_[index].read(r, out)) return false;
    }
    if (r.failed() || !r.end_object()) return false;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (seen[i]) continue;
      const Field& f = fields_[i];
      if (f.presence == Presence::Required) return detail::fail_missing_field(r, f.key);
      if (f.on_absent) f.on_absent(out);
    }
    return true;
  }

  std::vector<std::string_view> known_keys() const {
    std::vector<std::string_view> known;
    known.reserve(fields_.size() + ignored_.size());
    for (const auto& f : fields_) known.push_back(f.key);
    for (const auto& k : ignored_) known.push_back(k);
    return known;
  }
  bool fail_unknown(Reader& r, std::string_view key) const { return detail::fail_unknown_key(r, key, known_keys()); }
  bool slip_of_known(std::string_view key) const { return detail::near_known_key(key, known_keys()); }

  bool read_array(Reader& r, T& out) const {
    if (!r.begin_array()) return false;
    bool ended = false;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      const Field& f = fields_[i];
      bool more = false;
      if (!ended) {
        if (!r.next_element(more)) return false;
        ended = !more;
        if (ended && !r.end_array()) return false;
      }
      if (ended) {
        if (f.presence == Presence::Defaulted || f.presence == Presence::OptionalDefaulted) {
          if (f.on_absent) f.on_absent(out);
          continue;
        }
        return detail::fail_invalid_length(r, i, all_defaulted_ ? name_ : array_expectation_);
      }
      if (!f.read(r, out)) return false;
    }
    if (ended) return true;
    return r.end_fixed_array(fields_.size());
  }

  std::string name_;
  std::string array_expectation_;
  std::vector<Field> fields_;
  std::vector<std::string> ignored_;
  bool other_keys_pass_ = false;
  bool rest_read_elsewhere_ = false;
  bool all_defaulted_ = false;
};

template <class T>
Record<T> record(std::string name) {
  return Record<T>(std::move(name));
}

// The record of a format-neutral description (core/records/description.hpp).
template <class T, class... Fields>
Record<T> record(const records::Description<T, Fields...>& description) {
  Record<T> r(description.name());
  description.declare_on(r);
  return r;
}

// Types described by `json_describe(Tag<T>)` (found by argument-dependent
// lookup): a Record<T> or one of the enumeration readers.
template <class T>
struct ValueReader {
  static bool read(Reader& r, T& out) { return json_describe(Tag<T>{}).read(r, out); }
  static std::string_view expectation() { return json_describe(Tag<T>{}).expectation(); }
};

}  // namespace qx::core::json
