// The documents of `fit`, the one maximum-likelihood fit of a binned model:
// the result object (pretty JSON text, keys in ascending byte order,
// non-finite numbers as null, no line feed at the end), the runs of its keys
// the report's fit.json shares, and the figures of its metrics document.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "core/json/value.hpp"
#include "inference/mle.hpp"
#include "model/model.hpp"

namespace qx::core::json {
class PrettyWriter;
}

namespace qx::cli::documents {

// The keys "n_evaluations" through "poi_index"; `with_kinks` adds "on_bound"
// and "on_kink" among them (the `fit` document): the parameters on a bound
// with the convention of their uncertainty there, objects of "name",
// "rule" ("full_inverse" or "one_sided") and "side"; the parameters on a
// kink with their intervals, objects of "name", "sigma_down" and
// "sigma_up".
void write_fit_counts(const model::HistFactoryModel& model, const std::vector<std::string>& names,
                      const inference::FitResult& fit, core::json::PrettyWriter& w, bool with_kinks = false);

// The result document; an empty region list is written as null.
std::string fit_result_text(const model::HistFactoryModel& model, const inference::FitResult& fit,
                            const std::vector<std::string>& fit_regions,
                            const std::vector<std::string>& validation_regions);
// The same text handed over in pieces as it is written, so that it is never
// whole in memory; the arguments must outlive the producer.
core::TextProducer fit_result_pieces(const model::HistFactoryModel& model, const inference::FitResult& fit,
                                     const std::vector<std::string>& fit_regions,
                                     const std::vector<std::string>& validation_regions);

// The figures written under "metrics": convergence, the NLL and twice it, and
// the parameter of interest's index, best-fit value and uncertainty (null
// when the model has none or the fit has no value for it).
core::json::Value fit_metrics_value(const model::HistFactoryModel& model, const inference::FitResult& fit);

}  // namespace qx::cli::documents
