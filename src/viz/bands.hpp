// The uncertainty bands of a channel total: the Jacobian of the expected
// channel totals by central differences, band widths from it (diagonal form
// with per-parameter steps, or the full covariance form), and the absolute
// and relative band envelopes.
//
// Bins of all channels are concatenated in the order of the expectation;
// channel_bin_offsets gives each channel's first row.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "model/model.hpp"
#include "viz/records/distributions_record.hpp"

namespace qx::viz {

using model::ChannelSampleYields;
using model::HistFactoryModel;

struct BinOffsets {
  std::vector<std::size_t> offsets;  // first concatenated bin of each channel
  std::size_t total_bins = 0;
};
BinOffsets channel_bin_offsets(std::span<const ChannelSampleYields> channels);

// A dense matrix of `rows` x `cols`, row by row.
struct Jacobian {
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::vector<double> values;

  double at(std::size_t row, std::size_t col) const { return values[row * cols + col]; }
};

// d(total of bin b)/d(theta_i) by central differences with step h_i, for
// every parameter with a finite positive step (two evaluations each); one
// side alone when the other evaluation fails; zero where nothing is known
// or the result is not finite. `nominal` is the expectation at `theta`.
Jacobian expected_total_jacobian(const HistFactoryModel& model, std::span<const double> theta,
                                 std::span<const ChannelSampleYields> nominal, std::span<const double> steps);

// sqrt(sum_i (J_bi h_i)^2) over the flagged parameters with finite J_bi and
// finite positive h_i; 0 when the sum is not positive.
std::vector<double> diagonal_band_sigma(const Jacobian& j, std::span<const double> steps,
                                        const std::vector<bool>* mask);

// sqrt(sum_i J_bi sum_j C_ij J_bj) over the flagged parameters, finite
// non-zero J entries and finite C entries (C row-major n x n); absent when
// C does not hold n * n values.
std::optional<std::vector<double>> covariance_band_sigma(const Jacobian& j, std::span<const double> covariance,
                                                         std::size_t n, const std::vector<bool>* mask);

// [max(T - s, 0), T + s] per bin; NaN where T or s is not finite.
BandEnvelope band_envelope(std::span<const double> total, std::span<const double> widths);
// The same relative to T, where T is finite and positive; NaN elsewhere.
BandEnvelope ratio_band_envelope(std::span<const double> total, std::span<const double> widths);

}  // namespace qx::viz
