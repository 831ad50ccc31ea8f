// Lining a fit result document (--fit) up with the parameters of the model a
// command loaded: the document lists parameters in its own order and may
// list more than the model has. Alignment matches them by name; the
// conversion then gives an inference::FitResult in the model's order.
//
// Failures are plain messages for the user (no error kind in front); the
// first failing check wins.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "cli/documents/fit_result.hpp"
#include "cli/support/errors.hpp"
#include "inference/mle.hpp"
#include "model/model_data.hpp"

namespace qx::cli::documents {

// For every model parameter, the position of the same-named parameter in the
// document ("bestfit"[position j] is model parameter j's value). A name that
// occurs twice in the document keeps its last position. Fails with
// "fit result length mismatch: parameter_names={} bestfit={}" or "fit result
// missing parameter: {}" (the first missing name in model order).
support::CmdResult<std::vector<std::size_t>> align_fit_result_to_model(
    std::span<const model::ModelParameter> parameters, const FitResultJson& fit);

// Refuses a document that lists parameters the model does not have: the
// extra names prove that the fit is of another model ("fit result has
// parameters the model does not have: {names} (a fit of another model?)",
// the first ten extra names in document order, then how many more).
support::CmdResult<void> require_no_extra_parameters(std::span<const model::ModelParameter> parameters,
                                                     const FitResultJson& fit);

// The document as a fit result in the model's order: aligned best-fit
// values and uncertainties, the covariance re-indexed when it holds m * m
// entries for the document's m parameters (handed on unchanged otherwise),
// the parameters on a kink matched by name, and nll, converged, n_iter,
// n_fev, n_gev copied; the other diagnostics
// stay unset. Fails as the alignment, or with "fit result length mismatch:
// parameter_names={} uncertainties={}".
support::CmdResult<inference::FitResult> fit_result_in_model_order(std::span<const model::ModelParameter> parameters,
                                                                   const FitResultJson& fit);

}  // namespace qx::cli::documents
