// The product density.
#include "unbinned/pdf/product.hpp"

#include <algorithm>

#include "core/format_message.hpp"
#include "unbinned/pdf/common.hpp"

namespace qx::unbinned::pdf {

using core::CoreError;
using core::CoreResult;
using core::fail;
using core::format_message;
using namespace detail;

// The product density keeps its components in one order, and every method walks them in that
// order. create() claims each observable once and records where each component's parameters start
// in the joint vector. The two evaluation methods hand every component the whole event store but
// only its own parameter slice, then add the log-densities. sample() cuts the support pairs the
// same way, by observable count, and gathers the drawn columns into one store. The offsets and the
// observable list are fixed in create(), so the cuts agree between calls.
CoreResult<ProductPdf> ProductPdf::create(std::vector<PdfHandle> components) {
  if (components.empty()) return fail(CoreError::validation("ProductPdf requires at least one component"));
  ProductPdf pdf;
  std::uint64_t total = 0;
  for (std::size_t j = 0; j < components.size(); ++j) {
    for (const std::string& name : components[j]->observables()) {
      if (std::find(pdf.observables_.begin(), pdf.observables_.end(), name) != pdf.observables_.end()) {
        return fail(CoreError::validation(
            format_message("ProductPdf: observable '{}' appears in component {} but was already claimed by an earlier "
                           "component. ProductPdf requires disjoint observables.",
                           name, j)));
      }
      pdf.observables_.push_back(name);
    }
    pdf.param_offsets_.push_back(total);
    total += components[j]->n_params();
  }
  // One entry more than there are components, so slice j is always offsets[j] to offsets[j + 1],
  // the last one included. Components with 2, 0 and 3 parameters give 0, 2, 2, 5, and the middle
  // one receives an empty slice.
  pdf.param_offsets_.push_back(total);
  pdf.n_params_ = total;
  pdf.components_ = std::move(components);
  return pdf;
}

CoreResult<void> ProductPdf::log_prob_batch(const EventStore& events, std::span<const double> params,
                                            std::span<double> out) const {
  if (params.size() != n_params_) {
    return fail(
        CoreError::validation(format_message("ProductPdf expects {} params, got {}", n_params_, params.size())));
  }
  const std::size_t n = events.n_events();
  if (auto ok = check_length("ProductPdf out", n, out.size()); !ok) return ok;
  // The loop below accumulates into out, so whatever the caller left there must be cleared first.
  std::fill(out.begin(), out.end(), 0.0);
  std::vector<double> scratch(n);
  for (std::size_t j = 0; j < components_.size(); ++j) {
    const auto slice = params.subspan(param_offsets_[j], param_offsets_[j + 1] - param_offsets_[j]);
    // One buffer serves all components, since its values are added to out before the next
    // component writes it. A failing component ends the call with out holding only a partial sum.
    if (auto ok = components_[j]->log_prob_batch(events, slice, scratch); !ok) return ok;
    for (std::size_t i = 0; i < n; ++i) out[i] += scratch[i];
  }
  return {};
}

CoreResult<void> ProductPdf::log_prob_grad_batch(const EventStore& events, std::span<const double> params,
                                                 std::span<double> out_logp, std::span<double> out_grad) const {
  const std::size_t p = n_params_;
  if (params.size() != p) {
    return fail(CoreError::validation(format_message("ProductPdf expects {} params, got {}", p, params.size())));
  }
  const std::size_t n = events.n_events();
  if (auto ok = check_length("ProductPdf out_logp", n, out_logp.size()); !ok) return ok;
  if (auto ok = check_length("ProductPdf out_grad", p * n, out_grad.size()); !ok) return ok;
  std::fill(out_logp.begin(), out_logp.end(), 0.0);
  std::fill(out_grad.begin(), out_grad.end(), 0.0);
  for (std::size_t j = 0; j < components_.size(); ++j) {
    const std::size_t offset = param_offsets_[j];
    const std::size_t k = param_offsets_[j + 1] - offset;
    std::vector<double> logp(n, 0.0);
    std::vector<double> grad(k * n, 0.0);
    if (auto ok = components_[j]->log_prob_grad_batch(events, params.subspan(offset, k), logp, grad); !ok) return ok;
    for (std::size_t i = 0; i < n; ++i) {
      out_logp[i] += logp[i];
      // Assigned, not added: a parameter belongs to exactly one component, so no other term of the
      // sum depends on it. The component's rows are k wide and the joint rows p wide. With p = 5,
      // offset = 2 and k = 3, event 1 and t = 0 copy grad[3] to out_grad[7].
      for (std::size_t t = 0; t < k; ++t) out_grad[i * p + offset + t] = grad[i * k + t];
    }
  }
  return {};
}

CoreResult<EventStore> ProductPdf::sample(std::span<const double> params, std::uint64_t n,
                                          std::span<const Bounds> support, RandomGenerator& rng) const {
  if (params.size() != n_params_) {
    return fail(
        CoreError::validation(format_message("ProductPdf expects {} params, got {}", n_params_, params.size())));
  }
  if (support.size() != observables_.size()) {
    return fail(CoreError::validation(
        format_message("ProductPdf sample expects {}D support, got {}D", observables_.size(), support.size())));
  }
  std::vector<NamedColumn> columns;
  std::size_t first_observable = 0;
  for (std::size_t j = 0; j < components_.size(); ++j) {
    const UnbinnedPdf& component = *components_[j];
    const std::size_t count = component.observables().size();
    const auto slice = params.subspan(param_offsets_[j], param_offsets_[j + 1] - param_offsets_[j]);
    // The components share one generator, so reordering them or this loop changes the events a
    // seed gives.
    auto drawn = component.sample(slice, n, support.subspan(first_observable, count), rng);
    if (!drawn) return fail(drawn.error());
    for (const std::string& name : component.observables()) {
      auto col = drawn->column(name);
      if (!col) {
        return fail(CoreError::computation(
            format_message("ProductPdf: component {} sample() did not produce column '{}'", j, name)));
      }
      // The values are copied because the component's store is destroyed at the end of this
      // iteration.
      columns.emplace_back(name, std::vector<double>(col->begin(), col->end()));
    }
    // Support pairs follow observables_, so a first component with two observables uses pairs 0
    // and 1 and the next starts at pair 2.
    first_observable += count;
  }
  std::vector<ObservableSpec> specs;
  for (std::size_t i = 0; i < observables_.size(); ++i) {
    // The joint store takes its ranges from the requested pairs, not from the components' own
    // stores.
    specs.push_back(ObservableSpec::make(observables_[i], support[i].first, support[i].second));
  }
  return EventStore::create(std::move(specs), std::move(columns), std::nullopt);
}

}  // namespace qx::unbinned::pdf
