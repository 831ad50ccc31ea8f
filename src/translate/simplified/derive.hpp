// Derivation of a simplified likelihood from a full binned model and a fit of
// it: the chosen bins with their observed counts, the background at the fit
// point with the POI at 0, the signal as the difference to the POI at 1, the
// covariance of every nuisance parameter propagated to the background yields
// through a finite-difference Jacobian (J C J^T), and its factorisation into
// a basis of directions named "sl_np_000", "sl_np_001", ...
//
// Everything runs on the calling thread; the inputs are only read. Failures
// of its own are CoreError::Validation; those of the model and of the
// factorisation pass through unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/simplified_derive.hpp"
#include "core/error.hpp"
#include "model/model.hpp"
#include "translate/pyhf/workspace.hpp"
#include "translate/simplified/records.hpp"

namespace qx::translate::simplified {

// A fit result reordered to the model's parameter order.
struct AlignedFitResult {
  std::vector<double> bestfit;     // one per model parameter
  std::vector<double> covariance;  // n x n, row by row
  std::string schema_version;      // the fit document's, or its default
};

// The descriptive texts of the command line.
struct SimplifiedMetadataOptions {
  std::string experiment;
  std::string analysis_id;
  std::string reference;
  std::optional<std::string> description;
};

struct DerivedSimplifiedWorkspace {
  SimplifiedLikelihoodWorkspace workspace;
  Rows total_covariance;          // B x B, propagated from all nuisance parameters
  Rows reconstructed_covariance;  // B x B, what the retained basis reproduces
  std::uint64_t nuisance_count_full = 0;
};

struct BinSelection {
  std::vector<SimplifiedLikelihoodBin> bins;
  std::vector<std::size_t> flat_indices;  // position of each bin in the model's expected data
};

core::CoreResult<DerivedSimplifiedWorkspace> derive_simplified_workspace(
    const pyhf::Workspace& source, const model::HistFactoryModel& model, const AlignedFitResult& fit,
    const config::SimplifiedLikelihoodDeriveConfig& config, const SimplifiedMetadataOptions& metadata);

// The index of a bin name "bin<index>", given the text after "bin": one
// optional leading '+', then decimal digits only, within 64 bits.
std::optional<std::uint64_t> parse_bin_index(std::string_view text);

// The bins of the listed channels, in the order of `channels`, each channel's
// bins ascending; `bins` entries ("<channel>/bin<index>") must cover every
// bin of each channel they name.
core::CoreResult<BinSelection> resolve_bin_selection(const std::vector<model::ModelChannel>& model_channels,
                                                     const std::vector<std::string>& channels,
                                                     const std::optional<std::vector<std::string>>& bins);

// The B x m Jacobian of the selected expected yields in the nuisance
// parameters, by central differences (one-sided at a bound, zero for a
// parameter without room), with step max(floor, |x| relative_step).
core::CoreResult<Rows> finite_difference_jacobian(const model::HistFactoryModel& model,
                                                  const std::vector<double>& point,
                                                  const std::vector<std::size_t>& nuisances,
                                                  const std::vector<std::size_t>& flat_indices, double relative_step,
                                                  double absolute_step_floor);

// J C J^T.
core::CoreResult<Rows> propagate_covariance(const Rows& jacobian, const Rows& covariance);

core::CoreResult<Rows> nuisance_covariance_from_fit(const std::vector<double>& covariance, std::size_t n,
                                                    const std::vector<std::size_t>& nuisances);
core::CoreResult<Rows> nuisance_covariance_from_constraints(const std::vector<model::ModelParameter>& parameters,
                                                            const std::vector<std::size_t>& nuisances);

// Positions in `nuisances` of the per-bin gamma parameters of ShapeSys and
// StatError modifiers, ascending.
std::vector<std::size_t> stat_nuisance_positions(const model::HistFactoryModel& model,
                                                 const std::vector<std::size_t>& nuisances);

}  // namespace qx::translate::simplified
