// The ends of a scan grid given on the command line: two equal ends would
// make a grid of one value repeated (a "--stop 3" written for "--stop 30"),
// a scan of nothing that still reports success, so they are refused, as is
// an end that is not finite. A descending grid (start above stop) is a grid.
#pragma once

#include <cmath>
#include <string>
#include <utility>

#include "cli/support/errors.hpp"
#include "core/number_text.hpp"

namespace qx::cli::support {

inline CmdResult<void> check_scan_ends(double start, double stop) {
  // NaN or an infinite end gives no grid at all (its points are NaN).
  for (const auto& [name, value] : {std::pair{"--start", start}, std::pair{"--stop", stop}}) {
    if (!std::isfinite(value)) {
      return cmd_fail(std::string(name) + " is " + core::format_shortest(value) + ": a scan's ends must be finite");
    }
  }
  if (start != stop) return {};
  return cmd_fail("--start and --stop are both " + core::format_shortest(start) +
                  ": the scan would repeat one point; give two different ends");
}

}  // namespace qx::cli::support
