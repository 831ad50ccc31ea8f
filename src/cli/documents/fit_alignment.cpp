/*
 * Brings a fit read from a document into the parameter order of a model, matching by name. The
 * alignment yields, for each model parameter, its position in the document, and the conversion
 * uses that one list to pick best-fit values, uncertainties and covariance entries, so they stay
 * consistent. Document parameters unknown to the model are ignored on this path; a caller that
 * wants them refused has to call the separate check for extras.
 */
#include "cli/documents/fit_alignment.hpp"

#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace qx::cli::documents {

namespace {

// Name -> last position among the document's names.
std::unordered_map<std::string, std::size_t> last_positions(const std::vector<std::string>& names) {
  std::unordered_map<std::string, std::size_t> index;
  index.reserve(names.size());
  // Assignment overwrites, so a repeated name keeps its last place: a, b, a gives a = 2 and b = 1.
  for (std::size_t i = 0; i < names.size(); ++i) index[names[i]] = i;
  return index;
}

}  // namespace

support::CmdResult<std::vector<std::size_t>> align_fit_result_to_model(
    std::span<const model::ModelParameter> parameters, const FitResultJson& fit) {
  // The positions are later used to index `bestfit`, so equal lengths are what keeps them in
  // range.
  if (fit.parameter_names.size() != fit.bestfit.size()) {
    return support::cmd_fail(
        "fit result length mismatch: parameter_names=" + std::to_string(fit.parameter_names.size()) +
        " bestfit=" + std::to_string(fit.bestfit.size()));
  }
  const auto index = last_positions(fit.parameter_names);
  std::vector<std::size_t> positions;
  positions.reserve(parameters.size());
  for (const auto& p : parameters) {
    const auto it = index.find(p.name);
    if (it == index.end()) return support::cmd_fail("fit result missing parameter: " + p.name);
    positions.push_back(it->second);
  }
  return positions;
}

support::CmdResult<void> require_no_extra_parameters(std::span<const model::ModelParameter> parameters,
                                                     const FitResultJson& fit) {
  // Both sets hold views into the names of the arguments, which must stay unchanged until the
  // message is built.
  std::unordered_set<std::string_view> known;
  known.reserve(parameters.size());
  for (const auto& p : parameters) known.insert(p.name);
  constexpr std::size_t kNamed = 10;
  std::unordered_set<std::string_view> extra;
  std::string names;
  for (const std::string& name : fit.parameter_names) {
    // A name enters `extra` before the limit is tested, so the set counts distinct extras beyond
    // those listed: 12 of them give ten names and "and 2 more".
    if (known.contains(name) || !extra.insert(name).second) continue;
    if (extra.size() > kNamed) continue;
    names += (names.empty() ? "" : ", ") + name;
  }
  if (extra.empty()) return {};
  if (extra.size() > kNamed) names += " and " + std::to_string(extra.size() - kNamed) + " more";
  return support::cmd_fail("fit result has parameters the model does not have: " + names +
                           " (a fit of another model?)");
}

support::CmdResult<inference::FitResult> fit_result_in_model_order(std::span<const model::ModelParameter> parameters,
                                                                   const FitResultJson& fit) {
  auto positions = align_fit_result_to_model(parameters, fit);
  if (!positions) return std::unexpected(std::move(positions.error()));
  const std::size_t n = positions->size();
  inference::FitResult out;
  out.parameters.reserve(n);
  for (const std::size_t p : *positions) out.parameters.push_back(fit.bestfit[p]);
  if (fit.parameter_names.size() != fit.uncertainties.size()) {
    return support::cmd_fail(
        "fit result length mismatch: parameter_names=" + std::to_string(fit.parameter_names.size()) +
        " uncertainties=" + std::to_string(fit.uncertainties.size()));
  }
  // The same last-wins lookup as the alignment, so both lists agree.
  out.uncertainties.reserve(n);
  for (const std::size_t p : *positions) out.uncertainties.push_back(fit.uncertainties[p]);
  if (fit.covariance) {
    const std::size_t m = fit.parameter_names.size();
    const std::vector<double>& c = *fit.covariance;
    // Row and column are both mapped through the positions. With m = 3 and positions 2, 0, the
    // entry aligned[1] (i = 0, j = 1) comes from c[2 * 3 + 0], that is c[6].
    if (c.size() == m * m) {
      std::vector<double> aligned(n * n);
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) aligned[i * n + j] = c[(*positions)[i] * m + (*positions)[j]];
      }
      out.covariance = std::move(aligned);
    } else {
      out.covariance = c;  // its consumers check the size
    }
  }
  // The parameters on a kink, by name; one the model lacks is left out.
  for (std::size_t j = 0; j < n; ++j) {
    // The stored index is the model's j, not the document's position, and the outer loop leaves
    // the entries in model order.
    for (const KinkIntervalJson& k : fit.on_kink) {
      if (k.name == parameters[j].name) out.on_kink.push_back({j, k.sigma_down, k.sigma_up});
    }
  }
  out.nll = fit.nll;
  out.converged = fit.converged;
  out.n_iter = fit.n_iter;
  out.n_fev = fit.n_fev;
  out.n_gev = fit.n_gev;
  // These three are not taken from the document; NaN marks them as unknown, where a zero would
  // pass for a real value.
  out.final_grad_norm = std::numeric_limits<double>::quiet_NaN();
  out.initial_nll = std::numeric_limits<double>::quiet_NaN();
  out.edm = std::numeric_limits<double>::quiet_NaN();
  return out;
}

}  // namespace qx::cli::documents
