// What the binned tests and scans ask of a binned model beyond the
// LikelihoodModel operations: expected data, copies with new observed data,
// constraint centres and ShapeSys auxiliary data, and parameter records
// (`parameters()[i]` with `name`, `init`, `bounds`, `constraint_center`,
// `constraint_sigma`) that a copy may change through `mutable_parameters()`
// to hold a parameter fixed.
#pragma once

#include <span>
#include <vector>

#include "inference/likelihood_model.hpp"

namespace qx::inference {

// A model whose copies can hold a parameter fixed through its parameter records.
template <class M>
concept FixableModel = LikelihoodModel<M> && std::copy_constructible<M> && requires(const M& m, M& mut) {
  m.parameters().size();
  mut.mutable_parameters()[0].init = 0.0;
  mut.mutable_parameters()[0].bounds.first = 0.0;
  mut.mutable_parameters()[0].bounds.second = 0.0;
};

template <class M>
concept BinnedModel = FixableModel<M> && requires(const M& m, std::span<const double> x) {
  { m.expected_data(x) } -> std::convertible_to<CoreResult<std::vector<double>>>;
  { m.with_observed_data(x) } -> std::convertible_to<CoreResult<M>>;
  { m.with_auxdata(x) } -> std::convertible_to<CoreResult<M>>;
  { m.with_asimov_shapesys_aux(x) } -> std::convertible_to<CoreResult<M>>;
};

// A deep copy of the model whose parameter `index` has init and both bounds
// equal to `value`; an index outside the parameters fixes nothing.
template <FixableModel M>
M with_parameter_fixed(const M& model, std::size_t index, double value) {
  M copy = model;
  auto& params = copy.mutable_parameters();
  if (index < params.size()) {
    params[index].init = value;
    params[index].bounds.first = value;
    params[index].bounds.second = value;
  }
  return copy;
}

}  // namespace qx::inference
