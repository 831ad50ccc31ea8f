// The sample-mode end of a toy-based test: tail fractions and the expected
// CLs band from the sorted ensembles.
#include "inference/toybased.hpp"

#include <algorithm>

namespace qx::inference::detail {

CoreResult<void> finish_samples(ToyHypotestResult& r, ToyEnsembleSample b, ToyEnsembleSample sb) {
  if (b.q_values.empty() || sb.q_values.empty()) {
    return core::fail(core::CoreError::validation(
        "Toy ensembles are empty after filtering errors: b_only=" + std::to_string(b.q_values.size()) +
        " sb=" + std::to_string(sb.q_values.size())));
  }
  // Only finite values are kept, so the usual order is a total order here.
  std::vector<double>& b_sorted = b.q_values;
  std::vector<double>& sb_sorted = sb.q_values;
  std::sort(b_sorted.begin(), b_sorted.end());
  std::sort(sb_sorted.begin(), sb_sorted.end());
  r.clsb = tail_fraction(sb_sorted, r.q_obs);
  r.clb = tail_fraction(b_sorted, r.q_obs);
  r.cls = cls_ratio(r.clsb, r.clb);
  std::vector<double> cls_values;
  cls_values.reserve(b_sorted.size());
  for (double q : b_sorted) cls_values.push_back(cls_ratio(tail_fraction(sb_sorted, q), tail_fraction(b_sorted, q)));
  std::sort(cls_values.begin(), cls_values.end());
  std::array<double, 5> band{};
  for (std::size_t k = 0; k < 5; ++k) band[k] = quantile_sorted(cls_values, normal_cdf(-kBandSigmas[k]));
  r.expected_set = band;
  r.n_error = {b.n_error, sb.n_error};
  r.n_nonconverged = {b.n_nonconverged, sb.n_nonconverged};
  return {};
}

}  // namespace qx::inference::detail
