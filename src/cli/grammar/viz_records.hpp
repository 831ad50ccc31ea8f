// Records of the `viz` group: one field per option, in declaration order,
// filled from the grammar table in grammar/viz.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/grammar/value_lists.hpp"

namespace qx::cli::args {

// `viz profile`
struct VizProfile {
  std::filesystem::path input;
  // Zero is also what a record holds before it is filled, so start, stop and points alone cannot
  // show whether an option was given.
  double start = 0.0;
  double stop = 0.0;
  std::uint64_t points = 0;
  // An unset optional is distinct from an empty path, so test it before using the value.
  std::optional<std::filesystem::path> output;
  std::uint64_t threads = 0;
};

// `viz cls`
struct VizCls {
  std::filesystem::path input;
  double alpha = 0.0;
  double scan_start = 0.0;
  double scan_stop = 0.0;
  std::uint64_t scan_points = 0;
  std::optional<std::filesystem::path> output;
  std::uint64_t threads = 0;
};

// `viz ranking`
struct VizRanking {
  std::filesystem::path input;
  // Optional here, while VizPulls, VizGammas and VizCorr hold a plain path that has no unset
  // state.
  std::optional<std::filesystem::path> fit;
  std::optional<std::filesystem::path> output;
  std::uint64_t threads = 0;
};

// `viz pulls`
struct VizPulls {
  std::filesystem::path input;
  std::filesystem::path fit;
  std::optional<std::filesystem::path> output;
  std::uint64_t threads = 0;
};

// `viz gammas`
struct VizGammas {
  std::filesystem::path input;
  std::filesystem::path fit;
  std::optional<std::filesystem::path> output;
  std::uint64_t threads = 0;
};

// `viz corr`
struct VizCorr {
  std::filesystem::path input;
  std::filesystem::path fit;
  bool include_covariance = false;
  std::optional<std::filesystem::path> output;
  std::uint64_t threads = 0;
};

// `viz distributions`
struct VizDistributions {
  std::filesystem::path input;
  std::filesystem::path histfactory_xml;
  std::optional<std::filesystem::path> basedir;
  std::optional<std::filesystem::path> fit;
  std::optional<std::filesystem::path> output;
  std::uint64_t threads = 0;
};

// `viz separation`
struct VizSeparation {
  std::filesystem::path input;
  std::vector<std::string> signal_samples;
  std::optional<std::filesystem::path> histfactory_xml;
  std::optional<std::filesystem::path> basedir;
  std::optional<std::filesystem::path> output;
  std::uint64_t threads = 0;
};

// `viz summary`
struct VizSummary {
  // Nothing in the record ties the length of labels to that of fits; code that pairs them by index
  // has to compare the two sizes first.
  std::vector<std::filesystem::path> fits;
  std::vector<std::string> labels;
  std::optional<std::filesystem::path> output;
};

// `viz pie`
struct VizPie {
  std::filesystem::path input;
  std::optional<std::filesystem::path> fit;
  std::optional<std::filesystem::path> output;
  std::uint64_t threads = 0;
};

// `viz render`
struct VizRender {
  // A record whose kind is never assigned reads as a pulls plot, not as an error.
  VizKind kind = VizKind::Pulls;
  std::filesystem::path input;
  // The other records make output optional; here it is a plain path with no unset state.
  std::filesystem::path output;
  std::optional<std::filesystem::path> python;
  std::optional<std::string> title;
  std::optional<std::uint64_t> dpi;  // at most 2^32 - 1 (the parser refuses more)
  std::optional<std::string> corr_include;
  std::optional<std::string> corr_exclude;
  // An explicit 0 stays distinct from an option left out, which a plain integer such as threads
  // cannot express.
  std::optional<std::uint64_t> corr_top_n;
  std::optional<std::filesystem::path> config;
  // Independent of python: the record can hold a python path while this flag is false.
  bool use_python = false;
};

}  // namespace qx::cli::args
