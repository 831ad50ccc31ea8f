// NtupleModifier: one modifier request of the ntuple import, carried by a
// sample from the configuration readers to the histogram filling, which turns
// each request into one workspace modifier. The variants keep this order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qx::translate::ntuple {

struct NormFactorRequest {
  std::string name;  // a free normalisation factor of this name
  bool operator==(const NormFactorRequest&) const = default;
};

struct NormSysRequest {
  std::string name;
  double lo = 1.0;  // factor of the down variation
  double hi = 1.0;  // factor of the up variation
  bool operator==(const NormSysRequest&) const = default;
};

// How the up and down templates of a histogram variation are made
// symmetric about the nominal before they are written: not at all; the up
// template mirrored into the down one (down = 2 nominal - up); or both
// replaced by half their difference about the nominal (up = nominal +
// (up - down) / 2, 0 where the nominal is 0; down its mirror). A mirrored
// bin below 0 is set to 0.
enum class Symmetrisation : std::uint8_t { None = 0, OneSided = 1, TwoSided = 2 };

// One side of a variation filled from ntuples.
struct VariationSide {
  std::vector<std::filesystem::path> files;  // empty: the sample's own files
  std::optional<std::string> tree_name;      // absent: the tree of the nominal
  std::optional<std::string> weight;         // the side's whole weight; absent: every entry weighs 1
  bool operator==(const VariationSide&) const = default;
};

// Up and down histograms filled from ntuples: the sample's with other
// weights, or other files with their weights. A side that is absent is the
// nominal (a one-sided variation).
struct VariationRequest {
  std::string name;
  std::optional<VariationSide> up;
  std::optional<VariationSide> down;
  Symmetrisation symmetrisation = Symmetrisation::None;
  bool operator==(const VariationRequest&) const = default;
};

// Up and down templates read as ready-made histograms.
struct HistoSysRequest {
  std::string name;
  std::string histo_name_up;
  std::string histo_name_down;
  std::optional<std::filesystem::path> histo_file_up;
  std::optional<std::filesystem::path> histo_file_down;
  Symmetrisation symmetrisation = Symmetrisation::None;
  bool operator==(const HistoSysRequest&) const = default;
};

// The sample takes part in its channel's MC statistical uncertainty.
struct StatErrorRequest {
  bool operator==(const StatErrorRequest&) const = default;
};

#ifdef QX_CHECK_EXTRA_MODIFIER_KIND
// Compiled in only by the build check that every dispatch handles each
// request (see translate/pyhf/workspace.hpp).
struct ExtraRequest {
  bool operator==(const ExtraRequest&) const = default;
};
#define QX_NTUPLE_EXTRA_REQUEST , ExtraRequest
#else
#define QX_NTUPLE_EXTRA_REQUEST
#endif

using NtupleModifier = std::variant<NormFactorRequest, NormSysRequest, VariationRequest, HistoSysRequest,
                                    StatErrorRequest QX_NTUPLE_EXTRA_REQUEST>;

}  // namespace qx::translate::ntuple
