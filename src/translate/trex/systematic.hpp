// A TREx Systematic block: its kind (from Type, or inferred from the keys
// present), the samples and regions it touches, the variations its kind
// needs (factors, weights, ntuple files or histogram names), and options
// stored as written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "translate/ntuple/modifier.hpp"
#include "translate/trex/text.hpp"

namespace qx::translate::trex {

enum class TrexSystematicKind : std::uint8_t {
  Norm = 0,    // norm, normsys, overall, overallsys
  Weight = 1,  // weight, weightsys
  Tree = 2,    // tree, treesys
  Histo = 3,   // histo, histosys
  Shape = 4,   // shape, shapesys
};

// Decorrelate: a parameter of its own per region, or per sample.
enum class TrexDecorrelation : std::uint8_t { Region = 0, Sample = 1 };

struct TrexSystematic {
  std::string name;
  std::string place;  // "line 40: Systematic 'JES'", the header's
  TrexSystematicKind kind = TrexSystematicKind::Norm;
  std::vector<std::string> samples;                 // never empty; without Samples: "all"
  std::optional<std::vector<std::string>> regions;  // absent: no restriction

  std::optional<double> lo;
  std::optional<double> hi;
  std::optional<std::string> weight_up;
  std::optional<std::string> weight_down;
  std::optional<std::string> weight_suf_up;
  std::optional<std::string> weight_suf_down;
  std::optional<std::string> weight_base;
  std::optional<std::string> weight_up_suffix;
  std::optional<std::string> weight_down_suffix;
  std::optional<std::filesystem::path> file_up;
  std::optional<std::filesystem::path> file_down;
  std::optional<std::string> tree_name;
  std::optional<std::string> histo_name_up;
  std::optional<std::string> histo_name_down;
  std::optional<std::filesystem::path> histo_file_up;
  std::optional<std::filesystem::path> histo_file_down;
  // A histo systematic in ntuple form gives per side, beside WeightUp and
  // WeightSufUp, other ntuple files (NtupleFile(s)Up, names as a sample's
  // NtupleFiles), their paths (NtuplePath(s)Up) and tree (NtupleNameUp); a
  // side it says nothing of is the nominal.
  std::optional<std::vector<std::string>> ntuple_files_up;
  std::optional<std::vector<std::string>> ntuple_files_down;
  std::optional<std::vector<std::string>> ntuple_paths_up;
  std::optional<std::vector<std::string>> ntuple_paths_down;
  std::optional<std::string> ntuple_name_up;  // NtupleNameUp or TreeNameUp
  std::optional<std::string> ntuple_name_down;
  // SampleUp/SampleDown: the side is the nominal of another sample.
  std::optional<std::string> sample_up;
  std::optional<std::string> sample_down;

  std::optional<std::string> smoothing;
  // DropNorm and DropShapeIn: the regions and samples (or all) where only the
  // shape, or only the normalisation, of the variation is kept.
  std::optional<std::vector<std::string>> drop_norm;
  std::optional<std::vector<std::string>> drop_shape_in;
  std::optional<std::string> pruning;
  std::optional<std::string> nuisance_parameter;  // names the parameter; `name` when absent
  std::optional<std::string> symmetrisation;
  ntuple::Symmetrisation symmetrise = ntuple::Symmetrisation::None;  // from Symmetrisation
  std::optional<bool> is_free_parameter;                             // true: its parameter is unconstrained
  std::optional<TrexDecorrelation> decorrelate;
  std::optional<std::vector<std::string>> exclude;
  std::optional<std::vector<std::string>> exclude_regions;
  std::optional<std::string> category;
  std::optional<std::string> subcategory;
  std::optional<std::string> title;
  std::optional<std::string> reference_sample;
  // The difference of each side from the nominal scaled (a norm
  // systematic's factors already hold it).
  std::optional<double> scale_up;
  std::optional<double> scale_down;
  std::optional<bool> pre_smoothing;
  std::optional<std::string> smoothing_option;

  bool operator==(const TrexSystematic&) const = default;
};

// The kind of a Type value (trimmed, ASCII lower-cased, compared whole).
std::optional<TrexSystematicKind> parse_trex_systematic_kind(std::string_view value);

// Reads one Systematic block. Without Samples (and outside a Sample block) a
// systematic applies to every MC sample. A histo systematic takes ready-made
// templates (HistoNameUp/Down) or, in ntuple form, its variations from
// weights, ntuples and other samples (WeightSufUp, WeightUp, NtupleFilesUp,
// SampleUp, ... and their Down forms; one side may be left out). ScaleUp and
// ScaleDown scale a norm systematic's shifts here (1 + ScaleUp * OverallUp).
// Failures: NotImplemented where this import cannot build the systematic (a
// Type that is not known, a kind that cannot be inferred, a variation
// without the entries its kind needs); Validation for a value that does not
// read whole as its type (a number, a boolean), OverallUp without
// OverallDown or the other way round, a normalisation factor that is not
// above 0 (OverallUp and OverallDown are relative shifts: the factors are 1 +
// OverallUp and 1 + OverallDown), a Symmetrisation other than ONESIDED or
// TWOSIDED (or on a norm systematic), a scale of a side the systematic does
// not give, a DropNorm of a norm systematic, a Decorrelate other than REGION
// or SAMPLE, and a Samples or Regions list without items.
core::CoreResult<TrexSystematic> read_trex_systematic(const TrexBlock& block);

}  // namespace qx::translate::trex
