// The error of the cabinetry import: the configuration that does not read,
// a histogram the conversion needs but was not given, and a nominal yield
// whose default statistical uncertainty cannot be formed. Each displays as
// one line and carries no cause of its own.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "core/yaml/read_error.hpp"

namespace qx::translate::cabinetry {

class CabinetryError {
 public:
  // Variants in their fixed order.
  enum class Kind : std::uint8_t { Yaml = 0, MissingHistogram = 1, NegativeNominal = 2 };

  // The YAML reader's failure: "YAML parse error: {message}".
  struct Yaml {
    core::yaml::ReadError error;
  };
  // No histogram entry for a region and sample that need one.
  struct MissingHistogram {
    std::string region;
    std::string sample;
  };
  // A negative nominal bin in a sample whose statistical uncertainty falls
  // back to the square root of the nominal: the root does not exist, and a
  // NaN written into the workspace would make it unreadable.
  struct NegativeNominal {
    std::string region;
    std::string sample;
    std::uint64_t bin = 0;
    double value = 0.0;
  };

  CabinetryError(Yaml e) : payload_(std::move(e)) {}              // NOLINT(google-explicit-constructor)
  CabinetryError(MissingHistogram e) : payload_(std::move(e)) {}  // NOLINT(google-explicit-constructor)
  CabinetryError(NegativeNominal e) : payload_(std::move(e)) {}   // NOLINT(google-explicit-constructor)

  Kind kind() const noexcept { return static_cast<Kind>(payload_.index()); }
  template <class V>
  const V* get_if() const noexcept {
    return std::get_if<V>(&payload_);
  }

  // The display text.
  std::string to_string() const;

 private:
  std::variant<Yaml, MissingHistogram, NegativeNominal> payload_;
};

template <class T>
using CabinetryResult = std::expected<T, CabinetryError>;

}  // namespace qx::translate::cabinetry
