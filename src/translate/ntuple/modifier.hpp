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

// Which part of a variation the workspace keeps: all of it (one histosys
// of the templates), its shape only (the templates scaled to the nominal's
// sum), or its normalisation only (a normsys of the templates' sums over the
// nominal's).
enum class TemplatePart : std::uint8_t { Whole = 0, ShapeOnly = 1, NormOnly = 2 };

// One side of a variation filled from ntuples.
struct VariationSide {
  std::vector<std::filesystem::path> files;  // empty: the sample's own files
  std::optional<std::string> tree_name;      // absent: the tree of the nominal
  std::optional<std::string> weight;         // the side's whole weight; absent: every entry weighs 1
  std::optional<double> scale;               // absent: the sample's
  std::optional<bool> ignore_selection;      // absent: the sample's
  std::string origin;                        // where the side is given, for its failures; empty: the sample's
  bool operator==(const VariationSide&) const = default;
};

// Up and down histograms filled from ntuples: the sample's with other
// weights, or other files with their weights. A side that is absent is the
// nominal (a one-sided variation). The templates are treated in this order:
// each side's difference from the nominal scaled (scale_up, scale_down),
// symmetrised, and the part kept.
struct VariationRequest {
  std::string name;
  std::optional<VariationSide> up;
  std::optional<VariationSide> down;
  Symmetrisation symmetrisation = Symmetrisation::None;
  double scale_up = 1.0;
  double scale_down = 1.0;
  TemplatePart part = TemplatePart::Whole;
  bool operator==(const VariationRequest&) const = default;
};

// Up and down templates read as ready-made histograms, treated as a
// VariationRequest's.
struct HistoSysRequest {
  std::string name;
  std::string histo_name_up;
  std::string histo_name_down;
  std::optional<std::filesystem::path> histo_file_up;
  std::optional<std::filesystem::path> histo_file_down;
  Symmetrisation symmetrisation = Symmetrisation::None;
  double scale_up = 1.0;
  double scale_down = 1.0;
  TemplatePart part = TemplatePart::Whole;
  bool operator==(const HistoSysRequest&) const = default;
};

// The sample takes part in its channel's MC statistical uncertainty.
struct StatErrorRequest {
  bool operator==(const StatErrorRequest&) const = default;
};

// The sample's own MC statistical uncertainty, apart from the channel's: a
// shapesys of this name holding the square root of the nominal's sum of
// squared weights per bin (0 where its relative size lies below the
// channel's threshold).
struct ShapeStatRequest {
  std::string name;
  bool operator==(const ShapeStatRequest&) const = default;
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
                                    StatErrorRequest, ShapeStatRequest QX_NTUPLE_EXTRA_REQUEST>;

}  // namespace qx::translate::ntuple
