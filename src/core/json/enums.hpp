// Readers of enumerations, in the four forms documents use:
//   - Enum<T>: names only, or externally tagged ("Name" for a variant
//     without data, {"Name": data} for one with data);
//   - TaggedEnum<T>: internally tagged, {"type": "Name", ...fields} or
//     ["Name", field, ...]; the members beside the tag are buffered and
//     read as the variant's record, and errors from that buffer carry no
//     position of their own;
//   - UntaggedEnum<T>: each alternative is tried on the buffered value.
// Describe a type with one of them through json_describe(Tag<T>), as for
// records (core/json/record.hpp).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/record.hpp"

namespace qx::core::json {

namespace detail {

// "unknown variant `{name}`, expected {alternatives}".
std::string unknown_variant_message(std::string_view name, const std::vector<std::string>& names);
std::size_t find_name(const std::vector<std::string>& names, std::string_view name);

// Options of a reader over buffered text taken from `parent`'s input.
ReaderOptions buffered_options(const Reader& parent);
// Moves a buffered reader's error into the parent, without a position.
bool adopt_error(Reader& parent, const Reader& sub);

// Reads the tag's value at the reader's position and gives the variant index.
using TagReader = bool (*)(Reader& r, std::size_t& index);

// Reads an internally tagged value up to the variant: the tag (read in place,
// with position, by `read_tag` when given, else matched against `names`) and
// the other members or elements, buffered as the text of one object or array
// for the variant's record. `index` is the variant.
bool buffer_tagged(Reader& r, std::string_view enum_name, std::string_view tag, const std::vector<std::string>& names,
                   std::size_t& index, std::string& variant_text, TagReader read_tag = nullptr);

}  // namespace detail

// Options for a reader over text buffered from `parent`'s input (a captured
// value): no positions of its own, the parent's float mode.
inline ReaderOptions buffered_options(const Reader& parent) { return detail::buffered_options(parent); }

template <class T>
class Enum {
 public:
  using PayloadReader = std::function<bool(Reader&, T&)>;

  // `name` is the enumeration's type name (used in "enum {name}").
  explicit Enum(std::string name) : name_(std::move(name)), expectation_("enum " + name_) {}

  // A variant without data.
  Enum& unit(std::string name, T value) {
    names_.push_back(std::move(name));
    variants_.push_back(Variant{std::move(value), nullptr, {}});
    return *this;
  }
  // A variant whose data is one value read by `read` (at the data's position).
  Enum& variant(std::string name, PayloadReader read, std::string kind = "newtype variant") {
    names_.push_back(std::move(name));
    variants_.push_back(Variant{T{}, std::move(read), std::move(kind)});
    return *this;
  }
  // A struct-like variant read by a record ("struct variant E::V"); T must be
  // constructible from V. `rec` is held by reference and must outlive this.
  template <class V>
  Enum& variant(std::string name, const Record<V>& rec) {
    return variant(
        std::move(name),
        [&rec](Reader& r, T& out) {
          V v{};
          if (!rec.read(r, v)) return false;
          out = T(std::move(v));
          return true;
        },
        "struct variant");
  }

  const std::string& expectation() const noexcept { return expectation_; }

  bool read(Reader& r, T& out) const {
    Token kind;
    if (!r.peek(kind)) return false;
    if (kind == Token::String) {
      std::string_view text;
      if (!r.read_string(text)) return false;
      const std::size_t index = detail::find_name(names_, text);
      if (index == names_.size()) return r.fail(detail::unknown_variant_message(text, names_));
      const Variant& v = variants_[index];
      if (v.payload) return r.invalid_type_found("unit variant", v.kind);
      out = v.value;
      return true;
    }
    if (kind != Token::Object) return r.fail_after_byte("expected value");
    if (!r.begin_object()) return false;
    bool more = false;
    std::string_view key;
    if (!r.next_key(key, more)) return false;
    if (!more) {
      Token none;
      return r.peek(none) && r.fail_after_byte("expected value");
    }
    const std::size_t index = detail::find_name(names_, key);
    if (index == names_.size()) return r.fail(detail::unknown_variant_message(key, names_));
    const Variant& v = variants_[index];
    if (v.payload) {
      if (!v.payload(r, out)) return false;
    } else {
      if (!r.read_null()) return false;
      out = v.value;
    }
    return r.end_single_member_object();
  }

 private:
  struct Variant {
    T value;
    PayloadReader payload;
    std::string kind;
  };
  std::string name_;
  std::string expectation_;
  std::vector<std::string> names_;
  std::vector<Variant> variants_;
};

template <class T>
class TaggedEnum {
 public:
  using VariantReader = std::function<bool(Reader&, T&)>;

  TaggedEnum(std::string name, std::string tag)
      : name_(std::move(name)), tag_(std::move(tag)), expectation_("internally tagged enum " + name_) {}

  // A variant read by `read` from the buffered members (object) or elements
  // (array) beside the tag.
  TaggedEnum& variant(std::string name, VariantReader read) {
    names_.push_back(std::move(name));
    variants_.push_back(std::move(read));
    return *this;
  }
  // `rec` is held by reference and must outlive this; T(V) must exist.
  template <class V>
  TaggedEnum& variant(std::string name, const Record<V>& rec) {
    return variant(std::move(name), [&rec](Reader& r, T& out) {
      V v{};
      if (!rec.read(r, v)) return false;
      out = T(std::move(v));
      return true;
    });
  }

  // The tag's own reader, for enumerations whose tag has an identifier of its
  // own; it must give the index of a declared variant.
  TaggedEnum& tag_reader(detail::TagReader read) {
    tag_reader_ = read;
    return *this;
  }

  const std::string& expectation() const noexcept { return expectation_; }

  bool read(Reader& r, T& out) const {
    std::size_t index = 0;
    std::string text;
    if (!detail::buffer_tagged(r, name_, tag_, names_, index, text, tag_reader_)) return false;
    Reader sub(text, detail::buffered_options(r));
    if (!variants_[index](sub, out)) return detail::adopt_error(r, sub);
    return true;
  }

 private:
  std::string name_;
  std::string tag_;
  std::string expectation_;
  std::vector<std::string> names_;
  std::vector<VariantReader> variants_;
  detail::TagReader tag_reader_ = nullptr;
};

template <class T>
class UntaggedEnum {
 public:
  using Alternative = std::function<bool(Reader&, T&)>;

  explicit UntaggedEnum(std::string name) : name_(std::move(name)) {}

  UntaggedEnum& alternative(Alternative read) {
    alternatives_.push_back(std::move(read));
    return *this;
  }
  // `rec` is held by reference and must outlive this; T(V) must exist.
  template <class V>
  UntaggedEnum& alternative(const Record<V>& rec) {
    return alternative([&rec](Reader& r, T& out) {
      V v{};
      if (!rec.read(r, v)) return false;
      out = T(std::move(v));
      return true;
    });
  }

  const std::string& expectation() const noexcept { return name_; }

  bool read(Reader& r, T& out) const {
    std::string_view raw;
    if (!r.capture_value(raw)) return false;
    for (const auto& alternative : alternatives_) {
      Reader sub(raw, detail::buffered_options(r));
      T candidate{};
      if (alternative(sub, candidate)) {
        out = std::move(candidate);
        return true;
      }
    }
    return r.fail_positionless("data did not match any variant of untagged enum " + name_);
  }

 private:
  std::string name_;
  std::vector<Alternative> alternatives_;
};

}  // namespace qx::core::json
