// A complete analysis specification as text, and edits of it by line, for
// the reader tests: each case replaces lines of the base and names the
// message (with path and position) the result must fail with.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace qx::config::test {

// Line numbers are part of the expected positions of the tests; keep them.
inline constexpr std::string_view kBaseSpec =
    "$schema: https://example.org/analysis_spec_v0.json\n"  // 1
    "schema_version: trex_analysis_spec_v0\n"               // 2
    "analysis:\n"                                           // 3
    "  name: demo\n"                                        // 4
    "  description: a demo analysis\n"                      // 5
    "  tags: [binned, demo]\n"                              // 6
    "inputs:\n"                                             // 7
    "  mode: histfactory_xml\n"                             // 8
    "  histfactory:\n"                                      // 9
    "    export_dir: export\n"                              // 10
    "    measurement: meas\n"                               // 11
    "execution:\n"                                          // 12
    "  determinism:\n"                                      // 13
    "    threads: 1\n"                                      // 14
    "  import:\n"                                           // 15
    "    enabled: true\n"                                   // 16
    "    output_json: out/workspace.json\n"                 // 17
    "  fit:\n"                                              // 18
    "    enabled: true\n"                                   // 19
    "    output_json: out/fit.json\n"                       // 20
    "    fit_regions: [SR, CR1, CR2]\n"                     // 21
    "  profile_scan:\n"                                     // 22
    "    enabled: true\n"                                   // 23
    "    start: 0.0\n"                                      // 24
    "    stop: 2.0\n"                                       // 25
    "    points: 21\n"                                      // 26
    "    output_json: out/scan.json\n"                      // 27
    "  report:\n"                                           // 28
    "    enabled: true\n"                                   // 29
    "    out_dir: out/report\n"                             // 30
    "    overwrite: false\n"                                // 31
    "    include_covariance: false\n"                       // 32
    "    render:\n"                                         // 33
    "      enabled: false\n"                                // 34
    "    skip_uncertainty: true\n"                          // 35
    "    uncertainty_grouping: prefix_1\n"                  // 36
    "gates:\n"                                              // 37
    "  baseline_compare:\n"                                 // 38
    "    enabled: false\n"                                  // 39
    "    baseline_dir: baselines\n"                         // 40
    "    require_same_host: false\n"                        // 41
    "    max_slowdown: 1.5\n";                              // 42

// The base with the first occurrence of `from` replaced by `to`; the test
// fails when `from` does not occur.
inline std::string edited(std::string_view from, std::string_view to, std::string base = std::string(kBaseSpec)) {
  const std::size_t at = base.find(from);
  EXPECT_NE(at, std::string::npos) << "not in the base: " << from;
  if (at == std::string::npos) return base;
  return base.replace(at, from.size(), to);
}

}  // namespace qx::config::test
