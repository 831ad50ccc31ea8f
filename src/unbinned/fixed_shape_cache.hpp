// FixedShapeCache: the log-density column (and its gradient rows) of a
// process whose shape cannot move during a fit, computed once and reused by
// every evaluation of the likelihood.
//
// A process qualifies when its density has no parameters (a kernel density,
// a histogram, a spline) or every model parameter that feeds it is held
// fixed by equal bounds. The columns are keyed by the event store they were
// computed over and by the exact shape values, so a stale column is never
// used: a model copy with other data (a toy) or another fixed value computes
// its own. Copies of a model share the cache of each process; toys get
// caches of their own (toy.cpp), so that toys fitted side by side do not
// take turns on one entry.
//
// Thread safety: columns() may be called from any number of threads; the
// first caller of a key computes while the others wait, and everyone then
// reads the same immutable columns.
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "unbinned/event_store.hpp"
#include "unbinned/pdf/unbinned_pdf.hpp"

namespace qx::unbinned {

struct DensityColumns {
  std::vector<double> logp;  // n_events
  std::vector<double> grad;  // n_events x n_params, event-major; filled when has_grad
  bool has_grad = false;
};

class FixedShapeCache {
 public:
  // The columns of `pdf` over `store` at `shape`, with the gradient rows
  // when `want_grad`; computed on the first call for that key and kept until
  // a call with another key. Errors of the density pass through and nothing
  // is kept.
  core::CoreResult<std::shared_ptr<const DensityColumns>> columns(const pdf::UnbinnedPdf& pdf,
                                                                  const std::shared_ptr<const EventStore>& store,
                                                                  std::span<const double> shape, bool want_grad);

 private:
  std::mutex mutex_;
  std::weak_ptr<const EventStore> store_;
  std::vector<double> shape_;
  std::shared_ptr<const DensityColumns> columns_;
};

}  // namespace qx::unbinned
