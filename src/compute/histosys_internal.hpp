// AVX2 bodies of the HistoSys kernels and scaling (histosys_avx2.cpp), called
// only when avx2_usable(). Internal to qx_compute.
#pragma once

#include <span>

namespace qx::compute::detail {

// Takes the bin count from out.size() and does not compare lengths, so the caller must have
// checked that all spans match. The shift is added to the values already in `out`.
void histosys_code0_avx2(std::span<double> out, double alpha, std::span<const double> lo, std::span<const double> nom,
                         std::span<const double> hi);
void histosys_code2_avx2(std::span<double> out, double alpha, std::span<const double> lo, std::span<const double> nom,
                         std::span<const double> hi);
void histosys_code4p_avx2(std::span<double> out, double alpha, std::span<const double> lo, std::span<const double> nom,
                          std::span<const double> hi);
// Overwrites `out` without reading it; the result equals that of the accumulating form on a buffer
// filled with 0.0.
void histosys_code0_from_zero_avx2(std::span<double> out, double alpha, std::span<const double> lo,
                                   std::span<const double> nom, std::span<const double> hi);
void histosys_code2_from_zero_avx2(std::span<double> out, double alpha, std::span<const double> lo,
                                   std::span<const double> nom, std::span<const double> hi);
void histosys_code4p_from_zero_avx2(std::span<double> out, double alpha, std::span<const double> lo,
                                    std::span<const double> nom, std::span<const double> hi);
void scale_in_place_avx2(std::span<double> values, double x);
// The count comes from w.size(), with the same duty on the caller to match lengths. Terms are
// added in bin order from 0.0, so empty spans return 0.0.
double histosys_linear_dalpha_sum_avx2(std::span<const double> w, std::span<const double> side,
                                       std::span<const double> nom, double sign);
// dp is one factor shared by all bins, not a per-bin value.
double histosys_code4p_dalpha_sum_avx2(std::span<const double> w, std::span<const double> lo,
                                       std::span<const double> nom, std::span<const double> hi, double dp);

}  // namespace qx::compute::detail
