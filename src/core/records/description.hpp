// What a record's fields are, said once for every reader of records: the
// keys in declaration order, the member each key fills and what an absent key
// means. The JSON reader (core/json/record.hpp) and the YAML reader
// (core/yaml/record.hpp) both take their field declarations from here, and a
// type read from both formats declares its fields once:
//
//   const auto& manifest_fields() {
//     static const auto d = records::describe<Manifest>("struct Manifest")
//         .field("schema_version", &Manifest::schema_version)                  // required
//         .field("poi", &Manifest::poi, records::default_to(std::string("mu")))  // absent: "mu"
//         .field("systematics_table", &Manifest::systematics_table)            // std::optional: absent or null
//         .count("threads", &Manifest::threads, records::defaulted);           // "usize" in messages
//     return d;
//   }
//   json_describe(json::Tag<Manifest>) -> json::record(manifest_fields())
//   yaml_describe(yaml::Tag<Manifest>) -> yaml::record(manifest_fields())
//
// Presence: a field of std::optional type is optional (absent, or null,
// gives none); `defaulted` keeps the value the record starts with (T{}) when
// the key is absent, `default_to(v)` sets v; any other field is required.
// Fields read by a format's own callback are declared on that format's record
// (its `custom`), not here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace qx::core::records {

enum class Presence : std::uint8_t {
  Required,
  Optional,           // absent or null: none
  Defaulted,          // absent: the default; may be left off the end of a positional form
  OptionalDefaulted,  // both
};

// What an absent key means: nothing declared (required, or none for an
// optional), the value the record starts with, or a given value.
struct NoDefault {};
struct DefaultedTag {};
inline constexpr DefaultedTag defaulted{};

template <class M>
struct DefaultValue {
  M value;
};
template <class M>
DefaultValue<M> default_to(M value) {
  return DefaultValue<M>{std::move(value)};
}

template <class M>
inline constexpr bool kIsOptional = false;
template <class M>
inline constexpr bool kIsOptional<std::optional<M>> = true;

// The presence of a member of type M declared with `absent`.
template <class M>
constexpr Presence presence_of(NoDefault) {
  return kIsOptional<M> ? Presence::Optional : Presence::Required;
}
template <class M>
constexpr Presence presence_of(DefaultedTag) {
  return kIsOptional<M> ? Presence::OptionalDefaulted : Presence::Defaulted;
}
template <class M, class D>
constexpr Presence presence_of(const DefaultValue<D>&) {
  return kIsOptional<M> ? Presence::OptionalDefaulted : Presence::Defaulted;
}

// What a reader does for an absent key (an Action constructible from a
// callable taking T& or from nullptr): nothing, unless a default value is
// declared, which is then set.
template <class Action, class T, class M, class Absent>
Action absent_action(M T::*member, const Absent& absent) {
  if constexpr (requires { absent.value; }) {
    M value(absent.value);
    return Action([member, value](T& out) { out.*member = value; });
  } else {
    return Action(nullptr);
  }
}

// A field read as the member's own type.
template <class T, class M, class Absent>
struct MemberField {
  std::string key;
  M T::*member;
  Absent absent;

  // Declares the field on a reader's record builder.
  template <class Builder>
  void declare_on(Builder& r) const {
    if constexpr (std::is_same_v<Absent, NoDefault>) {
      r.field(key, member);
    } else {
      r.field(key, member, absent);
    }
  }
};

// A count of the platform's size type ("usize" in messages), held in a
// std::uint64_t member.
template <class T, class Absent>
struct CountField {
  std::string key;
  std::uint64_t T::*member;
  Absent absent;

  template <class Builder>
  void declare_on(Builder& r) const {
    r.count(key, member, absent);
  }
};

// The fields of a record type T in declaration order, with the name the
// readers give the record in their messages ("struct Channel"). Each
// declaration returns a longer description; keep the last one.
template <class T, class... Fields>
class Description {
 public:
  explicit Description(std::string name, std::tuple<Fields...> fields = {})
      : name_(std::move(name)), fields_(std::move(fields)) {}

  template <class M, class Absent = NoDefault>
  Description<T, Fields..., MemberField<T, M, Absent>> field(std::string key, M T::*member,
                                                             Absent absent = {}) const {
    return append(MemberField<T, M, Absent>{std::move(key), member, std::move(absent)});
  }

  template <class Absent = NoDefault>
  Description<T, Fields..., CountField<T, Absent>> count(std::string key, std::uint64_t T::*member,
                                                         Absent absent = {}) const {
    return append(CountField<T, Absent>{std::move(key), member, std::move(absent)});
  }

  const std::string& name() const noexcept { return name_; }

  // Declares every field, in order, on a reader's record builder (one that
  // offers field(key, member[, absent]) and count(key, member, absent)).
  template <class Builder>
  void declare_on(Builder& r) const {
    std::apply([&r](const auto&... f) { (f.declare_on(r), ...); }, fields_);
  }

 private:
  template <class F>
  Description<T, Fields..., F> append(F f) const {
    return Description<T, Fields..., F>(name_, std::tuple_cat(fields_, std::make_tuple(std::move(f))));
  }

  std::string name_;
  std::tuple<Fields...> fields_;
};

template <class T>
Description<T> describe(std::string name) {
  return Description<T>(std::move(name));
}

}  // namespace qx::core::records
