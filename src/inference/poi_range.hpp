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

// Fails when the background-only value mu = 0 lies outside the range: the
// tests of a signal compare with the fit at mu = 0 (the discovery
// statistic's null, the background-only Asimov data of the expected band
// and of CLb), which would then be no point of the model's likelihood.
inline CoreResult<void> check_null_in_poi_range(const PoiRange& range) {
  if (range.contains(0.0)) return {};
  return core::fail(core::CoreError::validation(
      "the background-only hypothesis mu=0 lies outside the bounds " + range.text() + " of the POI '" + range.name +
      "': the test compares with a fit at mu=0, which the model does not allow (widen the bounds in the workspace "
      "to include 0)"));
}

}  // namespace qx::inference
