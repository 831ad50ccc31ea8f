// Writing ROOT files of one-dimensional histograms: each histogram a TH1D
// with unit-width bins 0..n, its contents in the inner cells, empty flow
// cells, fSumw2 holding |content| (the errors ROOT gives an unweighted
// histogram) and the usual statistics, stored uncompressed.
//
// The file is the small (32-bit seek) layout: the header, the top directory
// record in the "TFile" key, the histogram keys (a name with slashes places
// the histogram in subdirectories, created as needed), the "StreamerInfo"
// record, each directory's key list, and the free-segment record. Every
// layout rule it follows is the one the reader checks (see file.hpp).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace qx::root {

struct HistogramToWrite {
  std::string path;  // key name; "a/b/h" writes h into directory a/b
  std::string title;
  std::vector<double> contents;
  std::string x_title;  // the x axis's title: the observable's name, or empty
};

// The object data of one TH1D key.
std::vector<std::uint8_t> th1d_object(std::string_view name, std::string_view title,
                                      std::span<const double> contents, std::string_view x_title = {});

// The bytes of a whole file named `file_name` (recorded in its top key).
// Fails, naming the histogram, on a path written twice, a path with an empty
// last part, a path used both as a directory and as a histogram, or a file
// that would outgrow the small layout.
core::CoreResult<std::vector<std::uint8_t>> th1d_file_bytes(std::string_view file_name,
                                                            std::span<const HistogramToWrite> histograms);

}  // namespace qx::root
