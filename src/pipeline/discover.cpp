// The combination.xml search; see discover.hpp.
#include "pipeline/discover.hpp"

#include <algorithm>
#include <deque>
#include <system_error>
#include <utility>

#include "pipeline/paths.hpp"

namespace qx::pipeline {

namespace fs = std::filesystem;

namespace {

// The paths of the directory's readable entries, in path order.
std::vector<fs::path> sorted_listing(const fs::path& dir) {
  std::vector<fs::path> paths;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // A directory that cannot be opened yields an empty list, so the caller's loop simply passes
  // over it.
  if (ec) return paths;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    paths.push_back(it->path());
  }
  std::stable_sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace

std::vector<fs::path> find_combination_xml_files(const fs::path& export_dir) {
  std::vector<fs::path> finds;
  std::deque<std::pair<fs::path, int>> queue;
  queue.emplace_back(export_dir, 0);
  while (!queue.empty()) {
    auto [dir, depth] = std::move(queue.front());
    queue.pop_front();
    // Depth counts steps below export_dir: with a limit of 6, export_dir/a/b/c/d/e/f is still
    // listed, while its subdirectory g, queued at depth 7, is dropped here. This bound also ends a
    // walk through links that form a cycle.
    if (depth > kCombinationSearchDepth) continue;
    for (fs::path& entry : sorted_listing(dir)) {
      // The directory test precedes the name test, so a directory called combination.xml is
      // searched, not reported.
      if (is_existing_dir(entry)) {
        queue.emplace_back(std::move(entry), depth + 1);
      } else if (entry.filename() == "combination.xml") {
        finds.push_back(std::move(entry));
      }
    }
  }
  // unique drops only neighbouring equals, so the sort has to come first; it also replaces the
  // breadth-first order of the finds with plain path order.
  std::stable_sort(finds.begin(), finds.end());
  finds.erase(std::unique(finds.begin(), finds.end()), finds.end());
  return finds;
}

Result<fs::path> discover_combination_xml(const fs::path& export_dir) {
  std::vector<fs::path> finds = find_combination_xml_files(export_dir);
  if (finds.empty()) return fail("failed to auto-discover combination.xml under export_dir=" + display(export_dir));
  if (finds.size() == 1) return std::move(finds.front());
  std::string listed;
  for (std::size_t i = 0; i < finds.size() && i < 5; ++i) {
    if (i > 0) listed += ", ";
    listed += display(finds[i]);
  }
  return fail("multiple combination.xml files found under export_dir=" + display(export_dir) +
              "; set inputs.histfactory.combination_xml explicitly (first few: " + listed + ")");
}

}  // namespace qx::pipeline
