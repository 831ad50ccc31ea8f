// A free-form JSON value (nlohmann::json) held behind a pointer, so that a
// plain-data type can keep one by value while its header includes only
// <nlohmann/json_fwd.hpp>. Copies are deep; equality is the value's.
// Sources that read or build the value include <nlohmann/json.hpp>.
#pragma once

#include <memory>

#include <nlohmann/json_fwd.hpp>

namespace qx::core::json {

class HeldValue {
 public:
  HeldValue();  // null
  HeldValue(nlohmann::json value);  // NOLINT(google-explicit-constructor)
  HeldValue(const HeldValue& other);
  HeldValue(HeldValue&& other) noexcept;
  HeldValue& operator=(const HeldValue& other);
  HeldValue& operator=(HeldValue&& other) noexcept;
  ~HeldValue();

  // The value; a moved-from holder reads as null.
  const nlohmann::json& get() const noexcept;
  nlohmann::json& get();
  const nlohmann::json& operator*() const noexcept { return get(); }
  nlohmann::json& operator*() { return get(); }
  const nlohmann::json* operator->() const noexcept { return &get(); }
  nlohmann::json* operator->() { return &get(); }

  bool operator==(const HeldValue& other) const;

 private:
  std::unique_ptr<nlohmann::json> value_;
};

}  // namespace qx::core::json
