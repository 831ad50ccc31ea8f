// The 353H-twice smoother and its application to a workspace; see smooth.hpp.
#include "translate/preprocess/smooth.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace qx::translate::preprocess {

namespace {

// Total order with NaN after everything else.
bool nan_last_less(double a, double b) { return !std::isnan(a) && (std::isnan(b) || a < b); }

// Median of a window of at most five values by insertion sort (stable, so
// equal values keep their window order).
double window_median(std::array<double, 5>& w, std::size_t width) {
  // Sorts only the first `width` slots. {3, NaN, 1} becomes {1, 3, NaN}, whose median is 3: a
  // single NaN can't become the median of three.
  for (std::size_t i = 1; i < width; ++i) {
    const double v = w[i];
    std::size_t j = i;
    while (j > 0 && nan_last_less(v, w[j - 1])) {
      w[j] = w[j - 1];
      --j;
    }
    w[j] = v;
  }
  return w[width / 2];
}

// H' = N + smoothed (H - N) over the shared bins, capped when asked.
std::vector<double> smooth_template(const std::vector<double>& nominal, const std::vector<double>& variation,
                                    double max_variation) {
  const std::size_t n = std::min(nominal.size(), variation.size());
  std::vector<double> diff(n);
  for (std::size_t i = 0; i < n; ++i) diff[i] = variation[i] - nominal[i];
  std::vector<double> out = smooth_353h_twice(diff);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = nominal[i] + out[i];
    // Where the nominal is zero or negative, a relative band has no use and the bin stays
    // uncapped. For nominal 10 and a maximum of 0.2 the band is 8 to 12, so 13 becomes 12. A NaN
    // fails both comparisons and passes through.
    if (max_variation > 0.0 && nominal[i] > 0.0) {
      const double lower = nominal[i] - max_variation * nominal[i];
      const double upper = max_variation * nominal[i] + nominal[i];
      if (out[i] < lower) {
        out[i] = lower;
      } else if (out[i] > upper) {
        out[i] = upper;
      }
    }
  }
  return out;
}

}  // namespace

std::vector<double> running_median(std::span<const double> x, std::size_t width) {
  const std::size_t n = x.size();
  std::vector<double> out(n);
  if (n == 0) return out;
  // Signed, because `i + k` goes below 0 at the left end. The window buffer has five slots, so
  // `width` must not exceed 5.
  const std::ptrdiff_t h = static_cast<std::ptrdiff_t>(width / 2);
  const std::ptrdiff_t last = static_cast<std::ptrdiff_t>(n) - 1;
  std::array<double, 5> w{};
  for (std::ptrdiff_t i = 0; i <= last; ++i) {
    for (std::ptrdiff_t k = -h; k <= h; ++k) {
      // For {1, 5, 2} and width 3 the windows are {1, 1, 5}, {1, 5, 2} and {5, 2, 2}, giving {1,
      // 2, 2}.
      w[static_cast<std::size_t>(k + h)] = x[static_cast<std::size_t>(std::clamp(i + k, std::ptrdiff_t{0}, last))];
    }
    out[static_cast<std::size_t>(i)] = window_median(w, width);
  }
  return out;
}

std::vector<double> smooth_353h(std::span<const double> x) {
  std::vector<double> y = running_median(running_median(running_median(x, 3), 5), 3);
  const std::size_t n = y.size();
  // Without an interior point there is nothing to average, and an empty input would make the
  // end-point accesses below invalid.
  if (n < 3) return y;
  std::vector<double> out(n);
  out[0] = y[0];
  // Writes to a separate vector so that each average sees the neighbours' median values, not
  // already averaged ones: {0, 4, 8, 8} gives {0, 4, 7, 8}.
  for (std::size_t i = 1; i + 1 < n; ++i) out[i] = (0.25 * y[i - 1] + 0.5 * y[i]) + 0.25 * y[i + 1];
  out[n - 1] = y[n - 1];
  return out;
}

std::vector<double> smooth_353h_twice(std::span<const double> x) {
  std::vector<double> s = smooth_353h(x);
  std::vector<double> residual(x.size());
  // The second pass restores structure the first one flattened. A lone spike such as {0, 0, 8, 0,
  // 0} doesn't come back, since the medians remove it from the residuals too.
  for (std::size_t i = 0; i < x.size(); ++i) residual[i] = x[i] - s[i];
  const std::vector<double> t = smooth_353h(residual);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] += t[i];
  return s;
}

std::size_t smooth_workspace(pyhf::Workspace& workspace, double max_variation) {
  std::size_t n_smoothed = 0;
  for (auto& channel : workspace.channels) {
    for (auto& sample : channel.samples) {
      for (auto& modifier : sample.modifiers) {
        auto* histosys = modifier.get_if<pyhf::Modifier::HistoSys>();
        if (histosys == nullptr) continue;
        // Each side is smoothed independently against the same nominal, which is left untouched.
        histosys->data.hi_data = smooth_template(sample.data, histosys->data.hi_data, max_variation);
        histosys->data.lo_data = smooth_template(sample.data, histosys->data.lo_data, max_variation);
        // Counts modifiers, not templates: one per HistoSys, even if smoothing changed no value.
        ++n_smoothed;
      }
    }
  }
  return n_smoothed;
}

}  // namespace qx::translate::preprocess
