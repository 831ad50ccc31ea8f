// The ends of a scan grid given on the command line: two equal ends would
// make a grid of one value repeated (a "--stop 3" written for "--stop 30"),
// a scan of nothing that still reports success, so they are refused. A
// descending grid (start above stop) is a grid.
#pragma once

#include <string>

#include "cli/support/errors.hpp"
#include "core/number_text.hpp"

namespace qx::cli::support {

inline CmdResult<void> check_scan_ends(double start, double stop) {
  if (start != stop) return {};
  return cmd_fail("--start and --stop are both " + core::format_shortest(start) +
                  ": the scan would repeat one point; give two different ends");
}

}  // namespace qx::cli::support
