// One-dimensional histograms of the classes TH1D and TH1F, decoded from a
// key's object data: bin edges, inner contents, optional sums of squared
// weights, the flow cells apart. Everything else of the streamed TH1 is
// skipped by byte counts; no other histogram class is read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "root/rbuffer.hpp"

namespace qx::root {

struct RootHistogram {
  std::string name;
  std::string title;
  std::string x_title;               // the x axis's title (often the observable's name); may be empty
  std::vector<double> bin_edges;     // fXbins when present, else n_bins + 1 uniform edges
  std::vector<double> bin_contents;  // cells 1 .. n_bins
  std::optional<std::vector<double>> sumw2;
  std::uint64_t n_bins = 0;
  double x_min = 0;
  double x_max = 0;
  double underflow = 0;
  double overflow = 0;
  std::optional<double> sumw2_underflow;
  std::optional<double> sumw2_overflow;
  double sum_of_contents = 0;
};

// The x axis as read: its title, fNbins, fXmin, fXmax, fXbins.
struct TAxisData {
  std::string title;
  std::int32_t n_bins = 0;
  double x_min = 0;
  double x_max = 0;
  std::vector<double> x_bins;
};

// The TH1 part of a histogram.
struct TH1Base {
  std::string name;
  std::string title;
  std::int32_t n_cells = 0;
  TAxisData x_axis;
  std::vector<double> sumw2;  // empty: none stored
};

RootResult<TAxisData> read_taxis(RBuffer& buf);
RootResult<TH1Base> read_th1_base(RBuffer& buf);
// Builds the histogram from the TH1 part and its cell values.
RootResult<RootHistogram> read_th1(TH1Base base, std::vector<double> cells);
// Decodes a key's object data of class "TH1D" or "TH1F".
RootResult<RootHistogram> decode_th1_payload(std::span<const std::uint8_t> data, std::string_view class_name);

}  // namespace qx::root
