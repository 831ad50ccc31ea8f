// NtupleModifier: one modifier request of the ntuple import, carried by a
// sample from the configuration readers to the histogram filling, which turns
// each request into one workspace modifier. The variants keep this order.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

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

// Up and down histograms filled from the nominal tree with other weights.
struct WeightSysRequest {
  std::string name;
  std::string weight_up;
  std::string weight_down;
  bool operator==(const WeightSysRequest&) const = default;
};

// Up and down histograms filled from other ntuple files.
struct TreeSysRequest {
  std::string name;
  std::filesystem::path file_up;
  std::filesystem::path file_down;
  std::optional<std::string> tree_name;
  bool operator==(const TreeSysRequest&) const = default;
};

// Up and down templates read as ready-made histograms.
struct HistoSysRequest {
  std::string name;
  std::string histo_name_up;
  std::string histo_name_down;
  std::optional<std::filesystem::path> histo_file_up;
  std::optional<std::filesystem::path> histo_file_down;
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

using NtupleModifier = std::variant<NormFactorRequest, NormSysRequest, WeightSysRequest, TreeSysRequest,
                                    HistoSysRequest, StatErrorRequest QX_NTUPLE_EXTRA_REQUEST>;

}  // namespace qx::translate::ntuple
