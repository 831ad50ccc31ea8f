// The fixed-shape column cache; see fixed_shape_cache.hpp.
#include "unbinned/fixed_shape_cache.hpp"

#include <cstring>

namespace qx::unbinned {

namespace {

// Bit for bit, so that a NaN shape value matches itself and -0 differs from 0.
bool same_shape(std::span<const double> a, const std::vector<double>& b) {
  // An empty span may hold a null pointer, which memcmp must not receive even for zero bytes.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

}  // namespace

core::CoreResult<std::shared_ptr<const DensityColumns>> FixedShapeCache::columns(
    const pdf::UnbinnedPdf& pdf, const std::shared_ptr<const EventStore>& store, std::span<const double> shape,
    bool want_grad) {
  // A density without parameters has no rows to fill, so the request is dropped here; otherwise
  // has_grad would stay false and no later call could match.
  const bool need_grad = want_grad && pdf.n_params() > 0;
  std::lock_guard<std::mutex> lock(mutex_);
  // Locking the weak pointer of a destroyed store gives null, so a new store at the same address
  // cannot match. Columns with gradients also serve value-only calls.
  if (columns_ && store_.lock() == store && same_shape(shape, shape_) && (columns_->has_grad || !need_grad)) {
    return columns_;
  }
  auto fresh = std::make_shared<DensityColumns>();
  const std::size_t n = store->n_events();
  fresh->logp.assign(n, 0.0);
  if (need_grad) {
    fresh->grad.assign(n * pdf.n_params(), 0.0);
    if (auto r = pdf.log_prob_grad_batch(*store, shape, fresh->logp, fresh->grad); !r) return core::fail(r.error());
    fresh->has_grad = true;
  } else {
    if (auto r = pdf.log_prob_batch(*store, shape, fresh->logp); !r) return core::fail(r.error());
  }
  // Reached only on success; a failure leaves the earlier entry whole.
  store_ = store;
  shape_.assign(shape.begin(), shape.end());
  columns_ = std::move(fresh);
  return columns_;
}

}  // namespace qx::unbinned
