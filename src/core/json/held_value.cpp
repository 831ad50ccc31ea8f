/*
 * Keeps the JSON value on the heap and lets a moved-from holder, whose pointer is null, go on
 * working as JSON null. Reading one yields a shared static null, while mutable access allocates a
 * fresh value first. Copying and comparing go through the reading path.
 */
#include "core/json/held_value.hpp"

#include <utility>

#include <nlohmann/json.hpp>

namespace qx::core::json {

namespace {

const nlohmann::json& null_value() {
  static const nlohmann::json null;
  return null;
}

}  // namespace

HeldValue::HeldValue() : value_(std::make_unique<nlohmann::json>()) {}

HeldValue::HeldValue(nlohmann::json value) : value_(std::make_unique<nlohmann::json>(std::move(value))) {}

HeldValue::HeldValue(const HeldValue& other) : value_(std::make_unique<nlohmann::json>(other.get())) {}

HeldValue::HeldValue(HeldValue&& other) noexcept = default;

HeldValue& HeldValue::operator=(const HeldValue& other) {
  if (this != &other) value_ = std::make_unique<nlohmann::json>(other.get());
  return *this;
}

HeldValue& HeldValue::operator=(HeldValue&& other) noexcept = default;

// Defined here because unique_ptr needs the complete JSON type to delete it.
HeldValue::~HeldValue() = default;

const nlohmann::json& HeldValue::get() const noexcept { return value_ ? *value_ : null_value(); }

nlohmann::json& HeldValue::get() {
  if (!value_) value_ = std::make_unique<nlohmann::json>();
  return *value_;
}

bool HeldValue::operator==(const HeldValue& other) const { return get() == other.get(); }

}  // namespace qx::core::json
