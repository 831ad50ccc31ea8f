// The shape shared by the error types of the library areas: a fixed list of
// variants, each with its payload, whose position is the error's kind. The
// derived type names its kinds (a nested `enum class Kind : std::uint8_t`,
// in variant order), its named constructors and its display text
// (to_string()); where it has them, its structural form (debug_form()) and
// its causes (cause(), cause_chain()) stay its own too, because callers test
// for their presence.
//
//   class RenderError : public core::VariantError<RenderError, std::string, core::JsonError> {
//    public:
//     enum class Kind : std::uint8_t { Config = 0, Deserialization = 1 };
//     ...
//   };
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace qx::core {

template <class E>
concept HasDebugForm = requires(const E& e) {
  e.debug_form();
};

template <class Derived, class... Payloads>
class VariantError {
 public:
  using Payload = std::variant<Payloads...>;

  // The variant, in the derived type's fixed order.
  auto kind() const noexcept { return static_cast<typename Derived::Kind>(kind_); }

  // The payload when it is a P, else null.
  template <class P>
  const P* get_if() const noexcept {
    return std::get_if<P>(&payload_);
  }

  // The one-line and the expanded structural forms, for types with a debug_form().
  std::string debug() const requires HasDebugForm<Derived> {
    return static_cast<const Derived&>(*this).debug_form().one_line();
  }
  std::string debug_expanded() const requires HasDebugForm<Derived> {
    return static_cast<const Derived&>(*this).debug_form().expanded();
  }

 protected:
  // A variant whose kind is the position of its payload's type.
  explicit VariantError(Payload payload)
      : kind_(static_cast<std::uint8_t>(payload.index())), payload_(std::move(payload)) {}
  // A variant whose payload type is shared with other kinds.
  template <class Kind>
  VariantError(Kind kind, Payload payload) : kind_(static_cast<std::uint8_t>(kind)), payload_(std::move(payload)) {}

  const Payload& payload() const noexcept { return payload_; }

 private:
  std::uint8_t kind_;
  Payload payload_;
};

}  // namespace qx::core
