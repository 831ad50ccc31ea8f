// The error of the cabinetry import: the configuration that does not read,
// a histogram the conversion needs but was not given, a nominal yield whose
// default statistical uncertainty cannot be formed, a shape systematic with
// neither templates nor a normalisation to fall back on, or whose templates
// cannot be split into a normalisation and a shape, a name the
// configuration lists that names nothing of it, and a block that applies to
// nothing. Each displays as
// one line and carries no cause of its own.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "core/variant_error.hpp"
#include "core/yaml/read_error.hpp"

namespace qx::translate::cabinetry {

// The YAML reader's failure: "YAML parse error: {message}".
struct CabinetryYaml {
  core::yaml::ReadError error;
};
// No histogram entry for a region and sample that need one.
struct CabinetryMissingHistogram {
  std::string region;
  std::string sample;
};
// A negative nominal bin in a sample whose statistical uncertainty falls
// back to the square root of the nominal: the root does not exist, and a
// NaN written into the workspace would make it unreadable.
struct CabinetryNegativeNominal {
  std::string region;
  std::string sample;
  std::uint64_t bin = 0;
  double value = 0.0;
};

// A NormPlusShape systematic that applies to a sample whose histograms hold
// no variation of its modifier name, while Up and Down do not both give a
// Normalization: the systematic would vanish from the sample.
struct CabinetryMissingVariation {
  std::string region;
  std::string sample;
  std::string systematic;  // the block's Name
  std::string modifier;    // the name the variation is looked up by
};

// A NormPlusShape systematic whose split into a normalisation and a shape
// part is undefined in one sample: a template or the nominal sums to no
// positive yield, or the mirrored normalisation is not above 0.
struct CabinetryUndefinedSplit {
  std::string region;
  std::string sample;
  std::string systematic;  // the modifier name
  std::string reason;
};

// A region, sample or parameter named in a filter, a fixed setting or the
// POI that the configuration does not hold (a misspelt region in a sample's
// Regions would leave the sample out of the region it meant), or a parameter
// fixed twice. The message names the key path, the name, the nearest known
// one and the known ones.
struct CabinetryUnknownName {
  std::string message;
};

// A NormFactor or systematic whose Samples and Regions leave it no sample
// of any region but data samples: it would take no effect. The message names
// the block.
struct CabinetryNoEffect {
  std::string message;
};

class CabinetryError
    : public core::VariantError<CabinetryError, CabinetryYaml, CabinetryMissingHistogram, CabinetryNegativeNominal,
                                CabinetryMissingVariation, CabinetryUnknownName, CabinetryUndefinedSplit,
                                CabinetryNoEffect> {
 public:
  // Variants in their fixed order.
  enum class Kind : std::uint8_t {
    Yaml = 0,
    MissingHistogram = 1,
    NegativeNominal = 2,
    MissingVariation = 3,
    UnknownName = 4,
    UndefinedSplit = 5,
    NoEffect = 6
  };

  using Yaml = CabinetryYaml;
  using MissingHistogram = CabinetryMissingHistogram;
  using NegativeNominal = CabinetryNegativeNominal;
  using MissingVariation = CabinetryMissingVariation;
  using UnknownName = CabinetryUnknownName;
  using UndefinedSplit = CabinetryUndefinedSplit;
  using NoEffect = CabinetryNoEffect;

  CabinetryError(Yaml e) : VariantError(std::move(e)) {}              // NOLINT(google-explicit-constructor)
  CabinetryError(MissingHistogram e) : VariantError(std::move(e)) {}  // NOLINT(google-explicit-constructor)
  CabinetryError(NegativeNominal e) : VariantError(std::move(e)) {}   // NOLINT(google-explicit-constructor)
  CabinetryError(MissingVariation e) : VariantError(std::move(e)) {}  // NOLINT(google-explicit-constructor)
  CabinetryError(UnknownName e) : VariantError(std::move(e)) {}       // NOLINT(google-explicit-constructor)
  CabinetryError(UndefinedSplit e) : VariantError(std::move(e)) {}    // NOLINT(google-explicit-constructor)
  CabinetryError(NoEffect e) : VariantError(std::move(e)) {}          // NOLINT(google-explicit-constructor)

  // The display text.
  std::string to_string() const;
};

template <class T>
using CabinetryResult = std::expected<T, CabinetryError>;

}  // namespace qx::translate::cabinetry
