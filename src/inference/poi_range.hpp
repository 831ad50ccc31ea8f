// The range the model gives its parameter of interest, and the refusal of a
// tested or scanned value outside it: a value the model does not allow is no
// point of its likelihood (its free fit never goes there), so a test there
// would compare a held fit with a free fit of another range.
#pragma once

#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/number_text.hpp"
#include "inference/binned_model.hpp"

namespace qx::inference {

struct PoiRange {
  std::string name;
  double lo = -std::numeric_limits<double>::infinity();
  double hi = std::numeric_limits<double>::infinity();

  bool contains(double mu) const { return lo <= mu && mu <= hi; }
  // "[0, 10]"
  std::string text() const { return "[" + core::format_shortest(lo) + ", " + core::format_shortest(hi) + "]"; }
};

template <FixableModel M>
PoiRange poi_range(const M& model, std::size_t poi) {
  PoiRange r;
  if (poi < model.parameters().size()) {
    r.name = model.parameters()[poi].name;
    r.lo = model.parameters()[poi].bounds.first;
    r.hi = model.parameters()[poi].bounds.second;
  }
  return r;
}

// Fails for the first value outside the range: "<what>=<v> lies outside the
// bounds [lo, hi] of the POI '<name>'", e.g. what = "mu_test".
inline CoreResult<void> check_in_poi_range(const PoiRange& range, std::span<const double> values,
                                           std::string_view what) {
  for (const double mu : values) {
    if (range.contains(mu)) continue;
    return core::fail(core::CoreError::validation(
        std::string(what) + "=" + core::format_shortest(mu) + " lies outside the bounds " + range.text() +
        " of the POI '" + range.name + "': the model allows no other values (widen the bounds in the workspace to "
        "test further)"));
  }
  return {};
}

}  // namespace qx::inference
