// Fit-result alignment; see fit_alignment.hpp.
#include "inference/fit_alignment.hpp"

#include <string_view>
#include <unordered_map>

namespace qx::inference {

// Indexes the document's names once, then looks up the model parameters one by one in that table.
// bestfit supplies just its length, and because the lengths are compared first, the returned
// positions are valid in both document lists.
core::CoreResult<std::vector<std::size_t>> align_fit_result_to_model(
    std::span<const translate::pyhf::ModelParameter> model_parameters, std::span<const std::string> parameter_names,
    std::span<const double> bestfit) {
  if (parameter_names.size() != bestfit.size()) {
    return core::fail(core::CoreError::validation("fit result length mismatch: parameter_names=" +
                                                  std::to_string(parameter_names.size()) +
                                                  " bestfit=" + std::to_string(bestfit.size())));
  }
  // The keys view the caller's strings without copying them, which holds because the map dies
  // before this call returns.
  std::unordered_map<std::string_view, std::size_t> position;
  position.reserve(parameter_names.size());
  // Assignment overwrites an earlier entry: names {a, b, a} leave a at 2.
  for (std::size_t i = 0; i < parameter_names.size(); ++i) position[parameter_names[i]] = i;
  std::vector<std::size_t> out;
  out.reserve(model_parameters.size());
  for (const auto& p : model_parameters) {
    const auto it = position.find(p.name);
    if (it == position.end()) return core::fail(core::CoreError::validation("fit result missing parameter: " + p.name));
    out.push_back(it->second);
  }
  return out;
}

}  // namespace qx::inference
